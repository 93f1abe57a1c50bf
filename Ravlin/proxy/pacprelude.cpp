#include "Ravlin/proxy/pacprelude.h"

namespace {

// The PAC file shares one scope with these functions and may define any name, so the helpers carry a prefix.
// The language is that of the script engine in Windows XP.
constexpr char kHostFunctions[] = R"js(
function dnsDomainIs(host, domain) {
    return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}

function dnsDomainLevels(host) {
    var dots = 0;
    for (var i = 0; i < host.length; ++i)
        if (host.charAt(i) == ".")
            ++dots;
    return dots;
}

function convert_addr(text) {
    var parts = text.split("."), value = 0;
    for (var i = 0; i < 4; ++i)
        value = value << 8 | parts[i] & 255;
    return value;
}

function isInNet(ipaddr, pattern, mask) {
    if (!/^\d{1,3}(\.\d{1,3}){3}$/.test(ipaddr))
        return false;
    var parts = ipaddr.split(".");
    for (var i = 0; i < 4; ++i)
        if (parts[i] > 255)
            return false;
    return ((convert_addr(ipaddr) ^ convert_addr(pattern)) & convert_addr(mask)) == 0;
}

function isPlainHostName(host) {
    return host.indexOf(".") < 0;
}

function dnsResolve(host) {
    return host;
}

function isResolvable(host) {
    return dnsResolve(host) != null;
}

function localHostOrDomainIs(host, hostdom) {
    return isPlainHostName(host) ? hostdom.substring(0, host.length) == host : host == hostdom;
}

function myIpAddress() {
    return myIP || "127.0.0.1";
}

function shExpMatch(url, pattern) {
    var expression = pattern.replace(/\./g, "\\.").replace(/\?/g, ".").replace(/\*/g, ".*");
    return new RegExp("^(?:" + expression + ")$").test(url);
}
)js";

constexpr char kCalendarFunctions[] = R"js(
var wdays = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];
var monthes = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

function _pacIndexOf(names, name) {
    for (var i = 0; i < names.length; ++i)
        if (names[i] == name)
            return i;
    return -1;
}

// Reads the clock in the zone that the arguments ask for, and counts the arguments before that zone.
function _pacNow(args) {
    var date = new Date(), gmt = args.length > 0 && args[args.length - 1] == "GMT";
    function field(name) {
        return date["get" + (gmt ? "UTC" : "") + name]();
    }
    return {count: gmt ? args.length - 1 : args.length, year: field("FullYear"), month: field("Month"),
            day: field("Date"), weekday: field("Day"), hour: field("Hours"), minute: field("Minutes"),
            second: field("Seconds")};
}

function weekdayRange() {
    var now = _pacNow(arguments);
    if (now.count == 0)
        return false;
    var first = _pacIndexOf(wdays, arguments[0]);
    var last = now.count > 1 ? _pacIndexOf(wdays, arguments[1]) : first;
    return first >= 0 && first <= now.weekday && now.weekday <= last;
}

// Sets the month, the day or the year of a date, whichever the value can be, and answers which it was.
function _pacSetField(date, value) {
    var month = _pacIndexOf(monthes, value);
    var name = month >= 0 ? "month" : value < 32 ? "day" : "year";
    date[name] = month >= 0 ? month : Number(value);
    return name;
}

function dateRange() {
    var now = _pacNow(arguments);
    if (now.count == 0)
        return false;
    var start = {year: now.year, month: 0, day: 1}, end = {year: now.year, month: 11, day: 31};
    var firstField = _pacSetField(start, arguments[0]);
    if (now.count == 1)
        return start[firstField] == now[firstField];
    if (now.count == 2 && firstField == "day")
        start.month = end.month = now.month;
    for (var i = 1; i < now.count; ++i)
        _pacSetField(i < now.count >> 1 ? start : end, arguments[i]);
    function rank(date) {
        return (date.year * 12 + date.month) * 32 + date.day;
    }
    return rank(start) <= rank(now) && rank(now) <= rank(end);
}

function timeRange(a, b, c, d, e, f) {
    var now = _pacNow(arguments);
    function seconds(hour, minute, second) {
        return hour * 3600 + minute * 60 + Number(second);
    }
    function between(start, end) {
        var time = seconds(now.hour, now.minute, now.second);
        return start <= time && time <= end;
    }
    switch (now.count) {
    case 1: return now.hour == a;
    case 2: return a <= now.hour && now.hour <= b;
    case 4: return between(seconds(a, b, 0), seconds(c, d, 59));
    case 6: return between(seconds(a, b, c), seconds(d, e, f));
    }
    return false;
}
)js";

} // namespace

std::string MakePacPrelude(const std::string& aLocalAddress) {
    return "var myIP =\"" + aLocalAddress + "\";  \n" + kHostFunctions + kCalendarFunctions;
}
