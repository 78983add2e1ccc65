// One HTTP GET through WinHTTP with the user's proxy, run on a pool thread so that the
// caller can walk away from a stalled server at once.
#pragma once

#include <windows.h>
#include <string>

struct HttpReply {
    DWORD StatusCode;
    std::string StatusLine; // as received, e.g. "HTTP/1.1 200 OK"
    std::string Body;       // bytes as received
};

// A failed fetch: the exception class name and message of the log's "Error: " line.
struct LookupError {
    std::string ClassName;
    std::string Message;
    DWORD Code = 0; // the WinHTTP error, or the status of a refused reply; 0 otherwise
    // A refused reply's Retry-After, in seconds; 0 when it has none.
    DWORD RetryAfterSeconds = 0;
    // The way the request went, so that a failure is put on the one who failed.
    std::string Proxy = {};         // "host:port" of the proxy it went through; empty when direct
    bool Reached = false;           // it reached the proxy, or the server when direct
    std::string SearchFailure = {}; // why no automatic proxy was found, when one was searched for
};

// The stop event was set while the fetch ran; nothing of the fetch is to be used.
struct LookupStopped {};

constexpr DWORD ResolveTimeoutMs = 10000;
constexpr DWORD ConnectTimeoutMs = 10000;
constexpr DWORD SendTimeoutMs = 10000;
constexpr DWORD ReceiveTimeoutMs = 15000; // the reply headers, then each piece of the body
constexpr DWORD FetchDeadlineMs = 60000;  // the whole fetch, against a body that trickles
constexpr size_t BodyLimit = 64 * 1024;

// Throws LookupError on any failure, 2xx statuses excepted, and LookupStopped when
// stopEvent (may be null) is set first.
HttpReply HttpGet(const std::string& url, HANDLE stopEvent);
