#pragma once

#include "tests/support/host.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// What the measurements share. Each is a test case, which fails only when the work itself goes wrong: a
// missed target is reported, as the figures depend on the machine.
namespace bench {

constexpr double kMegabyte = 1024 * 1024;

class CStopwatch {
public:
    double GetSeconds() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

private:
    using Clock = std::chrono::steady_clock;

    const Clock::time_point m_start = Clock::now();
};

// nginx, with a large file, the same at 50 MB/s, and a small one.
class CWebServer {
public:
    static constexpr int kPort = 8481;
    static constexpr char kLargePath[] = "/large";
    static constexpr char kSlowPath[] = "/slow";
    static constexpr char kSmallPath[] = "/small";
    static constexpr size_t kLargeSize = 256 * 1024 * 1024;
    static constexpr size_t kSmallSize = 100;

    CWebServer();

    static std::string GetUrl(const char* aPath) {
        return "http://127.0.0.1:" + std::to_string(kPort) + aPath;
    }

private:
    test::CPeer m_nginx;
};

// Runs the calling thread's message loop as an application does, until a callback posts the quit message.
// Gives that message's code.
int RunMessageLoop();

double Median(std::vector<double> aValues);

struct Figures {
    double ours;
    double reference;

    double Ratio() const { return ours / reference; }
    double Excess() const { return ours - reference; }
};

// Takes the two measurements in turn, after one round to warm up, and gives their medians.
Figures Compare(const std::function<double()>& aOurs, const std::function<double()>& aReference);

struct Target {
    enum Measure { RATIO, EXCESS };
    enum Bound { AT_LEAST, AT_MOST };

    Measure measure;
    Bound bound;
    double limit;
};

// Each prints one line of the table.
void Report(const char* aWork, const char* aUnit, const char* aReference, Figures aFigures, Target aTarget);
void Remark(const char* aWork, const char* aUnit, double aFigure);

} // namespace bench
