/*
 * Evaluates scripts through CAutoConfigJSParser in this process and compares the text they answer.
 * Run folds the outcomes of loading and calling into one string, RunBody wraps a function body for
 * it, and CheckAll evaluates expressions against a frozen clock. The parser's calls have a fixed
 * order: Init, then SetPacScript, then FindProxyFromURL. The tests of refused objects also look at
 * files, a listening socket and the log, to see that nothing happened behind the error.
 */
#include "Ravlin/proxy/autoconfigjsparser.h"
#include "Tesmor/com.h"
#include "tests/support/ravlin.h"
#include "tests/support/rawsocket.h"

#include <initializer_list>

namespace {

// Gives "not loaded" when SetPacScript fails, "call failed" when FindProxyFromURL fails, and
// otherwise the script's answer, which may be empty. The parser is destroyed on return, so a
// caller can check what it leaves behind on the thread.
std::string Run(const std::string& aScript) {
    test::StartRavlin();
    CAutoConfigJSParser parser;
    REQUIRE(parser.Init() == 0);
    if (parser.SetPacScript(aScript.c_str()) != 0)
        return "not loaded";
    std::string result;
    return parser.FindProxyFromURL(result, "http://the-url", "the-host") == 0 ? result : "call failed";
}

// The body shares its line with the closing brace, so it must not end in a // comment.
std::string RunBody(const std::string& aBody) {
    return Run("function FindProxyForURL(url, host) { " + aBody + " }");
}

// The clock shows Saturday 26 December 2026, 14:30:15. To tell the zones apart in every field, universal time
// is Tuesday 3 March 2020, 02:05:50.
constexpr char kEvaluator[] = R"js(
    var frozen = new Date(2026, 11, 26, 14, 30, 15);
    var universal = {FullYear: 2020, Month: 2, Date: 3, Day: 2, Hours: 2, Minutes: 5, Seconds: 50};
    for (var field in universal)
        frozen["getUTC" + field] = new Function("return " + universal[field]);
    Date = function () { return frozen; };
    function FindProxyForURL(expression) { return String(eval(expression)); })js";

// The expression travels in place of the URL, and kEvaluator returns its value as text. One parser
// serves the whole list, so a global that one expression sets may still be set for the next. Parts
// are joined by && in the lists expected to be true and by || in those expected to be false, so
// that one wrong part changes the result.
void CheckAll(const char* aExpected, std::initializer_list<std::string> aExpressions) {
    test::StartRavlin();
    CAutoConfigJSParser parser;
    REQUIRE(parser.Init() == 0);
    REQUIRE(parser.SetPacScript(kEvaluator) == 0);
    for (const std::string& expression : aExpressions) {
        CAPTURE(expression);
        std::string result;
        CHECK(parser.FindProxyFromURL(result, expression.c_str(), "") == 0);
        CHECK(result == aExpected);
    }
}

} // namespace

TEST_CASE("a script gets the URL and the host, and each way it can fail is told apart") {
    CHECK(RunBody("return url + ' ' + host;") == "http://the-url the-host");
    // A number is no answer, yet the call succeeds with an empty string, as it does for a function
    // that returns nothing. A call that throws, or a script without the function, fails instead.
    CHECK(RunBody("return 5;") == "");
    CHECK(RunBody("") == "");
    CHECK(RunBody("return missing();") == "call failed");
    CHECK(Run("function other() {}") == "call failed");
    CHECK(Run("<html>Please log in</html>") == "not loaded");
}

TEST_CASE("a script that begins with the byte-order mark of UTF-8 is read as UTF-8") {
    // Read as UTF-8, the bytes C3 A9 are one character and the length is 1. In a single-byte code
    // page they would count as 2.
    CHECK(
        Run("\xEF\xBB\xBF// caf\xC3\xA9\nfunction FindProxyForURL() { return String('\xC3\xA9'.length); }") ==
        "1");
}

TEST_CASE("a script runs on a thread of the multithreaded apartment, and leaves it there") {
    const CComScope com(COINIT_MULTITHREADED);
    REQUIRE(com.GetResult() == S_OK);
    CHECK(RunBody("return 'DIRECT';") == "DIRECT");
    // S_FALSE means that COM is still initialised here, in the same model. Had the parser
    // uninitialised it once too often, this would be S_OK.
    CHECK(CComScope(COINIT_MULTITHREADED).GetResult() == S_FALSE);
}

TEST_CASE("a script can create no object") {
    const std::string write =
        "new ActiveXObject('Scripting.FileSystemObject').CreateTextFile('planted.txt').Close();";
    CHECK(RunBody(write) == "call failed");
    // Here the same statement stands outside a function, so it runs while the script is loaded.
    // The result is not compared; the absent file is the evidence for both runs.
    Run(write);
    CHECK_FALSE(test::FileExists("planted.txt"));

    // The XML document declares itself safe for scripts.
    for (const std::string name : {"WScript.Shell", "Scripting.Dictionary", "Msxml2.DOMDocument"}) {
        CAPTURE(name);
        // If the object were created, the answer would be 'made', so "call failed" shows that the
        // creation itself was refused.
        CHECK(RunBody("new ActiveXObject('" + name + "'); return 'made';") == "call failed");
    }
    CHECK(RunBody("GetObject('winmgmts:'); return 'made';") == "call failed");

    // The host's security manager is asked, and refuses, even for objects that call themselves safe, such as
    // the HTTP request objects.
    const test::CRawListener listener(8000);
    // The scripts go as far as sending a request to the listener above, so that a created object
    // would show up as a caller there.
    for (const std::string name : {"Msxml2.XMLHTTP", "Microsoft.XMLHTTP", "WinHttp.WinHttpRequest.5.1"}) {
        CAPTURE(name);
        CHECK(RunBody("var r = new ActiveXObject('" + name +
                      "'); r.open('GET', 'http://127.0.0.1:8000/', false); r.send(); return 'sent';") ==
              "call failed");
    }
    // The last argument makes Run wait for the command, so started.txt would be there by the time
    // of the check.
    CHECK(RunBody("new ActiveXObject('WScript.Shell').Run('cmd /c echo x >started.txt', 0, true);") ==
          "call failed");
    CHECK_FALSE(test::FileExists("started.txt"));
    CHECK_FALSE(listener.HasCaller());
    CHECK(test::Contains(test::ReadLog(), "CJScriptHost::ProcessUrlAction, refused"));
}

TEST_CASE("the engine is closed after an evaluation") {
    // COM stays initialised for as long as the host lives, and an open engine keeps its host alive.
    CHECK(RunBody("return 'DIRECT';") == "DIRECT");
    // S_OK means that this is the thread's first initialisation, so none is left over from the
    // evaluation. A host still alive would have kept one.
    CHECK(CComScope().GetResult() == S_OK);
}

TEST_CASE("the functions on hosts and addresses") {
    CheckAll("true", {
                         "dnsDomainIs('www.corp.example', '.corp.example')",
                         "dnsDomainIs('corp', 'corp')",
                         "dnsDomainLevels('a') === 0 && dnsDomainLevels('a.b.c') === 2",
                         "convert_addr('1.2.3.4') === 0x01020304 && convert_addr('0.0.256.511') === 255",
                         "isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')",
                         "isInNet('198.51.100.130', '198.51.100.255', '255.255.255.128')",
                         "isInNet('255.255.255.255', '1.2.3.4', '0.0.0.0')",
                         "isPlainHostName('alpha')",
                         "dnsResolve('localhost') === 'localhost'",
                         "isResolvable('nowhere.invalid')",
                         "localHostOrDomainIs('alpha', 'alpha.corp')",
                         "localHostOrDomainIs('alpha.corp', 'alpha.corp')",
                         "myIpAddress() === myIP && isInNet(myIP, '127.0.0.0', '255.0.0.0')",
                         "myIP = '', myIpAddress() === '127.0.0.1'",
                         "shExpMatch('http://a.corp/x', '*.corp/*')",
                         "shExpMatch('ab.c', 'a?.*c')",
                         "shExpMatch('b7', '(a|b)[0-9]')",
                     });
    CheckAll("false", {
                          "dnsDomainIs('www.CORP', '.corp')",
                          "dnsDomainIs('corp', '.corp')",
                          "dnsDomainIs('a.corp.example', '.corp')",
                          "isInNet('198.51.100.127', '198.51.100.255', '255.255.255.128')",
                          "isInNet('300.1.1.1', '0.0.0.0', '0.0.0.0')",
                          "isInNet('1.1.1', '0.0.0.0', '0.0.0.0')",
                          "isInNet('1.1.1.0001', '0.0.0.0', '0.0.0.0')",
                          "isInNet('localhost', '127.0.0.0', '255.0.0.0')",
                          "isPlainHostName('alpha.corp')",
                          "localHostOrDomainIs('beta', 'alpha.corp')",
                          "localHostOrDomainIs('alpha.co', 'alpha.corp')",
                          "shExpMatch('axcorp', 'a.corp')",
                          "shExpMatch('a.corp.example', '*.corp')",
                          "shExpMatch('ac', 'a?c')",
                          "shExpMatch('ax', 'a|b')",
                      });
}

TEST_CASE("the functions on dates and times") {
    // Both ends belong to a range: at 14:30, timeRange(9, 14) and timeRange(14, 17) both hold.
    // Fields are compared together, so 30 November to 26 December holds on the 26th although 26 is
    // less than 30. A final 'GMT' switches to the universal clock, where it is Tuesday and
    // 02:05:50.
    CheckAll("true", {
                         "weekdayRange('SAT')",
                         "weekdayRange('SUN', 'SAT')",
                         "weekdayRange('TUE', 'GMT')",
                         "weekdayRange('MON', 'FRI', 'GMT')",
                         "dateRange('DEC') && dateRange(26) && dateRange(2026)",
                         "dateRange('MAR', 'GMT') && dateRange(3, 'GMT') && dateRange(2020, 'GMT')",
                         "dateRange(26, 26) && dateRange(1, 3, 'GMT')",
                         "dateRange('JUN', 'DEC') && dateRange('JAN', 'MAR', 'GMT')",
                         "dateRange(2026, 2030)",
                         "dateRange(30, 'NOV', 26, 'DEC')",
                         "dateRange('DEC', 2026, 'JAN', 2027)",
                         "dateRange(31, 'DEC', 2019, 3, 'MAR', 2020, 'GMT')",
                         "timeRange(14) && timeRange(2, 'GMT')",
                         "timeRange(9, 14) && timeRange(14, 17)",
                         "timeRange(14, 30, 14, 30) && timeRange(1, 59, 2, 5, 'GMT')",
                         "timeRange(14, 30, 15, 14, 30, 15) && timeRange(2, 5, 50, 2, 5, 50, 'GMT')",
                     });
    // Ranges don't wrap, so 'FRI' to 'MON' is false on a Saturday. Names in lower case, unknown
    // names, missing arguments, and three or five numbers for a time give false too. The near
    // misses are one step off: a start at 14:30:16 is a second late, an end at 14:30:14 a second
    // early.
    CheckAll("false", {
                          "weekdayRange() || weekdayRange('GMT')",
                          "weekdayRange('MON', 'FRI')",
                          "weekdayRange('SAT', 'GMT')",
                          "weekdayRange('FRI', 'MON')",
                          "weekdayRange('sun', 'SAT') || weekdayRange('SUN', 'sat')",
                          "dateRange() || dateRange('GMT')",
                          "dateRange('NOV') || dateRange(25) || dateRange(2025) || dateRange('XYZ')",
                          "dateRange(1, 25) || dateRange(27, 31) || dateRange(4, 31, 'GMT')",
                          "dateRange('JAN', 'NOV') || dateRange('JAN', 'FEB', 'GMT')",
                          "dateRange(2027, 2030)",
                          "dateRange(30, 'NOV', 25, 'DEC')",
                          "dateRange(27, 'DEC', 2026, 1, 'JAN', 2027)",
                          "timeRange() || timeRange('GMT')",
                          "timeRange(13) || timeRange(14, 'GMT')",
                          "timeRange(15, 23) || timeRange(9, 13)",
                          "timeRange(14, 31, 18, 0) || timeRange(9, 0, 14, 29)",
                          "timeRange(14, 30, 16, 18, 0, 0) || timeRange(9, 0, 0, 14, 30, 14)",
                          "timeRange(0, 0, 23) || timeRange(0, 0, 0, 23, 59)",
                      });
}
