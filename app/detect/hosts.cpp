/*
 * Looks up a service's host under its key in the configuration and takes the built-in name when
 * the text read is empty.
 */
#include "app/detect/hosts.h"

#include "Tesmor/configreader.h"

namespace {

std::string ReadHost(const char* aKey, const char* aDefault) {
    char host[512] = {};
    CConfigReader::GetStringParam("Hosts", aKey, host, sizeof(host), "");
    return host[0] ? host : aDefault;
}

} // namespace

std::string GetTrueIpHost() {
    return ReadHost("trueip", "trueip.talvex.example");
}

std::string GetDownloadHost() {
    return ReadHost("download", "download.talvex.example");
}
