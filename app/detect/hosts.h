#pragma once

#include <string>

// The hosts of the two services that the program talks to, each as "host" or "host:port".
// Whoever deploys the program sets them in conf\setup.cfg, section "Hosts"; a key that is missing or empty
// gives the built-in host. The file is read on every call. For the user-interface thread only.

// The public-address service: key "trueip".
std::string GetTrueIpHost();

// The download server: key "download".
std::string GetDownloadHost();
