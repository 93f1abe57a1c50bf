#pragma once

// The result codes of Tesmor and Ravlin. They also serve as disconnect reasons, where RV_OK is a graceful
// close. The numbers travel to peers and must not change.
constexpr int RV_OK = 0;

constexpr int RV_ERROR_FAILURE = 10001;
constexpr int RV_ERROR_NOT_INITIALIZED = 10002;
constexpr int RV_ERROR_ALREADY_INITIALIZED = 10003;
constexpr int RV_ERROR_NOT_IMPLEMENTED = 10004;
constexpr int RV_ERROR_NULL_POINTER = 10005;
constexpr int RV_ERROR_UNEXPECTED = 10006;
constexpr int RV_ERROR_OUT_OF_MEMORY = 10007;
constexpr int RV_ERROR_INVALID_ARG = 10008;
constexpr int RV_ERROR_NOT_AVAILABLE = 10009;
constexpr int RV_ERROR_PENDING = 10010;
constexpr int RV_ERROR_NOT_FOUND = 10011;
constexpr int RV_ERROR_FOUND = 10012;
constexpr int RV_ERROR_PARTIAL_DATA = 10013;
constexpr int RV_ERROR_TIMEOUT = 10014;
constexpr int RV_ERROR_INVALID_STATE = 10015;
constexpr int RV_ERROR_THREAD_NOT_MATCH = 10016;
constexpr int RV_ERROR_FILE_OPEN_FAILED = 10017;

constexpr int RV_ERROR_NETWORK_SOCKET_ERROR = 20001;
constexpr int RV_ERROR_NETWORK_DNS_FAILURE = 20002;
constexpr int RV_ERROR_NETWORK_CONNECT_ERROR = 20004;
constexpr int RV_ERROR_NETWORK_CONNECT_TIMEOUT = 20005;
constexpr int RV_ERROR_NETWORK_PROXY_REFUSED = 20007;
constexpr int RV_ERROR_NETWORK_NO_PROXY = 20008;
constexpr int RV_ERROR_NETWORK_SOCKET_CLOSED = 20012;
constexpr int RV_ERROR_HTTP_STATUS = 20013;

constexpr bool RV_SUCCEEDED(int aResult) {
    return aResult == RV_OK;
}

constexpr bool RV_FAILED(int aResult) {
    return aResult != RV_OK;
}
