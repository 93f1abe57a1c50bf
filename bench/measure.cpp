#include "bench/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {
namespace {

constexpr int kRounds = 5;

std::string Format(double aFigure) {
    const double size = std::abs(aFigure);
    char text[32];
    std::snprintf(text, sizeof(text), "%.*f",
                  size >= 100 || size == std::floor(size) ? 0
                  : size >= 10                            ? 1
                                                          : 2,
                  aFigure);
    return text;
}

void PrintFigure(const char* aWork, const char* aUnit, double aFigure) {
    std::printf("%-42s %7s %-5s", aWork, Format(aFigure).c_str(), aUnit);
}

} // namespace

CWebServer::CWebServer()
    : m_nginx("nginx.sh " + std::to_string(kPort) +
                  " files 'access_log off; sendfile on; keepalive_requests 1000000; location = " + kSlowPath +
                  " { limit_rate 50m; try_files " + kLargePath + " =404; }'",
              kPort) {
    const std::string large = std::string("files") + kLargePath;
    if (!test::FileExists(large))
        test::RunOnHost("head -c " + std::to_string(kLargeSize) + " /dev/urandom >" + large);
    test::WriteFile(std::string("files") + kSmallPath, test::RandomBytes(kSmallSize));
}

int RunMessageLoop() {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return static_cast<int>(message.wParam);
}

double Median(std::vector<double> aValues) {
    std::sort(aValues.begin(), aValues.end());
    return (aValues[(aValues.size() - 1) / 2] + aValues[aValues.size() / 2]) / 2;
}

Figures Compare(const std::function<double()>& aOurs, const std::function<double()>& aReference) {
    aOurs();
    aReference();
    std::vector<double> ours, reference;
    for (int round = 0; round < kRounds; ++round) {
        ours.push_back(aOurs());
        reference.push_back(aReference());
    }
    return {Median(ours), Median(reference)};
}

void Report(const char* aWork, const char* aUnit, const char* aReference, Figures aFigures, Target aTarget) {
    const bool isRatio = aTarget.measure == Target::RATIO;
    const bool isFloor = aTarget.bound == Target::AT_LEAST;
    const double result = isRatio ? aFigures.Ratio() : aFigures.Excess();
    const bool isMet = isFloor ? result >= aTarget.limit : result <= aTarget.limit;
    PrintFigure(aWork, aUnit, aFigures.ours);
    std::printf(" %-16s %7s  %-6s %6s %s %-4g %s\n", aReference, Format(aFigures.reference).c_str(),
                isRatio ? "ratio" : "excess", Format(result).c_str(), isFloor ? ">=" : "<=", aTarget.limit,
                isMet ? "met" : "MISSED");
    std::fflush(stdout);
}

void Remark(const char* aWork, const char* aUnit, double aFigure) {
    PrintFigure(aWork, aUnit, aFigure);
    std::printf("\n");
    std::fflush(stdout);
}

} // namespace bench
