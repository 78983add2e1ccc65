// A loopback HTTP/1.1 server for tests. The plug-in reaches it as its proxy (http_proxy),
// so each request line carries the full URL. Every connection gets the scripted answer of
// the moment; every request is recorded. Stopped, and all its threads joined, by its
// destructor.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http {

// How a connection is answered, once its request has been read.
struct Answer {
    std::string Head;          // status line, headers and blank line, sent as they are
    std::string Body;          // sent as it is after Head
    size_t FillerHeader = 0;   // a header line of this many bytes after the status line
    DWORD HeadDelayMs = 0;     // wait before Head; INFINITE: never answer
    size_t TrickleBytes = 0;   // send the body in pieces of this size, ...
    DWORD TrickleEveryMs = 0;  // ... one per interval
    bool ResetMidBody = false; // after half the body, reset the connection
};

// Status line and body, with Content-Length and Connection: close.
Answer Reply(const std::string& statusLine, const std::string& body);
// "HTTP/1.1 200 OK" with the body in chunks of chunkSize bytes.
Answer Chunked(const std::string& body, size_t chunkSize);
// A 301 or 302 to location.
Answer Redirect(int code, const std::string& location);
// Closes the connection without a byte.
Answer CloseAtOnce();
// Keeps the connection open and says nothing until the fixture stops.
Answer Silent();
// Bytes that are no status line.
Answer Garbage();
// A 200 with one header line of length bytes, made up as it is sent.
Answer HugeHeader(size_t length);

struct Request {
    std::string Line;                 // e.g. "GET http://host/ HTTP/1.1"
    std::vector<std::string> Headers; // "Name: value", in order
};

// A port of loopback that nothing listens on at the moment, as the system hands them out.
unsigned short FreePort();

class HttpFixture {
  public:
    // Port 0 takes a free one. Throws std::runtime_error when the port cannot be bound.
    explicit HttpFixture(unsigned short port = 0, Answer answer = {});
    ~HttpFixture();
    HttpFixture(const HttpFixture&) = delete;
    HttpFixture& operator=(const HttpFixture&) = delete;

    // The answer for requests read from now on.
    void SetAnswer(Answer answer);
    // The answer for requests to host (their Host header), in place of the one above.
    void SetAnswerFor(const std::string& host, Answer answer);
    unsigned short Port() const;
    std::vector<Request> Requests();
    bool WaitForRequests(size_t count, DWORD timeoutMs);

  private:
    void AcceptLoop();
    void Serve(SOCKET client);
    bool Pause(DWORD ms);
    bool SendAll(SOCKET client, const std::string& bytes);
    bool SendHead(SOCKET client, const Answer& answer);

    SOCKET listener_ = INVALID_SOCKET;
    HANDLE stop_ = nullptr;
    std::mutex mutex_;
    Answer answer_;
    std::map<std::string, Answer> hostAnswers_;
    std::vector<Request> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// A listener that never accepts and whose backlog is full: a connect to its port gets no
// answer at all until the listener is gone.
class CloggedListener {
  public:
    explicit CloggedListener(unsigned short port);
    ~CloggedListener();
    CloggedListener(const CloggedListener&) = delete;
    CloggedListener& operator=(const CloggedListener&) = delete;

  private:
    void CloseAll();

    SOCKET listener_ = INVALID_SOCKET;
    std::vector<SOCKET> fillers_;
};

} // namespace http
