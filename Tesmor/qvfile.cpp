#include "Tesmor/qvfile.h"

#include "Tesmor/qvbufferfile.h"
#include "Tesmor/qvfilesimple.h"

IQVFile* CQVFileFactory::CreateQVFile(QV_FILE_TYPE aType) {
    switch (aType) {
    case QV_FILE_SIMPLE:
        return new CQVFileSimple;
    case QV_FILE_BUFFERED:
        return new CQVBufferFile;
    }
    return nullptr;
}
