#pragma once

#include <string>

// The script that defines the functions which a PAC file may call, and the variable myIP.
std::string MakePacPrelude(const std::string& aLocalAddress);
