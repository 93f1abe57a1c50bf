#pragma once

#include <string>
#include <string_view>

// Takes the file of one field out of a "multipart/form-data" body whose "Content-Type" is aContentType. The
// file name comes without its directory, and is left alone when the field has none. Answers RV_OK or
// RV_ERROR_FAILURE.
int FindUploadedFile(std::string_view aContentType, std::string_view aBody, std::string_view aFieldName,
                     std::string& aFileName, std::string& aFileData);
