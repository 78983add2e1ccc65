// The loopback HTTP fixture; see HttpFixture.h. Every wait is short or ends on the stop
// event, so that the destructor returns promptly whatever the client does.
#include "HttpFixture.h"

#include <ws2tcpip.h>

#include <stdexcept>

namespace http {
namespace {

// Loops look at the stop event at least every PollMs. SendTimeoutMs bounds one blocked send, and
// ConnectWaitMs is how long a filler's connect may pend before the backlog counts as full.
constexpr DWORD PollMs = 20;
constexpr DWORD SendTimeoutMs = 1000;
constexpr DWORD ConnectWaitMs = 200;
constexpr size_t RequestLimit = 64 * 1024;
constexpr size_t SendPiece = 16 * 1024;
constexpr int MaxFillers = 16;
constexpr char HeadEnd[] = "\r\n\r\n";
constexpr char LineEnd[] = "\r\n";

// Keeps Winsock started for as long as one of these lives.
struct WinsockUse {
    WinsockUse() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUse() { WSACleanup(); }
};

sockaddr_in Loopback(unsigned short port) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The static WinsockUse starts Winsock on the first call and cleans it up at process exit.
// SO_REUSEADDR lets a port that was just closed, as FreePort does, be bound again.
SOCKET Listen(unsigned short port, int backlog) {
    static WinsockUse winsock;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL reuse = TRUE;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof(reuse));
    sockaddr_in address = Loopback(port);
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, backlog) != 0) {
        int error = WSAGetLastError();
        closesocket(listener);
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 " (WSA error " + std::to_string(error) + ")");
    }
    return listener;
}

unsigned short PortOf(SOCKET listener) {
    sockaddr_in address = {};
    int size = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// ms goes into the timeval as microseconds. The result is true only when select reports the socket
// readable, or writable for forWriting, as a finished nonblocking connect is.
bool Ready(SOCKET socket, bool forWriting, DWORD ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    timeval wait = {0, static_cast<long>(ms) * 1000};
    return select(0, forWriting ? nullptr : &set, forWriting ? &set : nullptr, nullptr, &wait) > 0;
}

// A linger of zero seconds makes closesocket send a reset instead of an orderly close.
void Close(SOCKET socket, bool reset) {
    if (reset) {
        linger abrupt = {1, 0};
        setsockopt(socket, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abrupt),
                   sizeof(abrupt));
    }
    closesocket(socket);
}

// A line counts only when it ends in CRLF, so the caller passes the head up to and including the
// last header's CRLF. For "GET / HTTP/1.1\r\nHost: a\r\n" this gives Line "GET / HTTP/1.1" and
// Headers {"Host: a"}.
Request Parse(const std::string& head) {
    Request request;
    size_t at = 0;
    for (size_t end; (end = head.find(LineEnd, at)) != std::string::npos; at = end + 2) {
        if (request.Line.empty())
            request.Line = head.substr(at, end - at);
        else
            request.Headers.push_back(head.substr(at, end - at));
    }
    return request;
}

// The host a request names in its Host header, without the port.
std::string HostOf(const Request& request) {
    // The prefix match is exact and case-sensitive. Without a port, find returns npos and substr
    // keeps the rest: "Host: a.test:8080" and "Host: a.test" both give "a.test". A request with no
    // Host header gives the empty string.
    const std::string name = "Host: ";
    for (const std::string& header : request.Headers)
        if (header.compare(0, name.size(), name) == 0)
            return header.substr(name.size(), header.find(':', name.size()) - name.size());
    return {};
}

std::string OkHead(const std::string& statusLine, const std::string& headers) {
    return statusLine + LineEnd + headers + "Connection: close\r\n\r\n";
}

std::string LengthHeader(size_t length) {
    return "Content-Length: " + std::to_string(length) + LineEnd;
}

} // namespace

// The probe is closed before returning, so the port is free only as of that moment.
unsigned short FreePort() {
    SOCKET probe = Listen(0, 1);
    unsigned short port = PortOf(probe);
    closesocket(probe);
    return port;
}

Answer Reply(const std::string& statusLine, const std::string& body) {
    return {OkHead(statusLine, LengthHeader(body.size())), body};
}

// Sizes go out in hex. A 10-byte body with chunkSize 4 gives chunks of 4, 4 and 2 and then the
// closing 0 chunk; an empty body gives the closing chunk alone.
Answer Chunked(const std::string& body, size_t chunkSize) {
    Answer answer{OkHead("HTTP/1.1 200 OK", "Transfer-Encoding: chunked\r\n"), {}};
    for (size_t at = 0; at < body.size(); at += chunkSize) {
        std::string chunk = body.substr(at, chunkSize);
        char size[16];
        snprintf(size, sizeof(size), "%x\r\n", static_cast<unsigned>(chunk.size()));
        answer.Body += size + chunk + LineEnd;
    }
    answer.Body += "0\r\n\r\n";
    return answer;
}

Answer Redirect(int code, const std::string& location) {
    std::string status = code == 301 ? "HTTP/1.1 301 Moved Permanently" : "HTTP/1.1 302 Found";
    return {OkHead(status, "Location: " + location + LineEnd + LengthHeader(0)), {}};
}

Answer CloseAtOnce() {
    return {};
}

Answer Silent() {
    Answer answer;
    // Pause(INFINITE) in Serve returns only once stop_ is set, and Serve then closes without
    // sending.
    answer.HeadDelayMs = INFINITE;
    return answer;
}

Answer Garbage() {
    return {"\x16\x03\x01garbage\r\n\r\n", {}};
}

Answer HugeHeader(size_t length) {
    Answer answer{OkHead("HTTP/1.1 200 OK", LengthHeader(7)), "1.2.3.4"};
    answer.FillerHeader = length;
    return answer;
}

// acceptor_ is declared last, so the accept thread starts only after the listener, the event and
// the answer exist.
HttpFixture::HttpFixture(unsigned short port, Answer answer)
    : listener_(Listen(port, SOMAXCONN)), stop_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
      answer_(std::move(answer)), acceptor_(&HttpFixture::AcceptLoop, this) {}

unsigned short HttpFixture::Port() const {
    return PortOf(listener_);
}

// The accept thread is joined first, so it can add no thread to connections_ while those are
// joined. Each serving thread sees stop_ within a PollMs or a send timeout.
HttpFixture::~HttpFixture() {
    SetEvent(stop_);
    acceptor_.join();
    closesocket(listener_);
    for (std::thread& connection : connections_)
        connection.join();
    CloseHandle(stop_);
}

void HttpFixture::SetAnswer(Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
}

void HttpFixture::SetAnswerFor(const std::string& host, Answer answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    hostAnswers_[host] = std::move(answer);
}

std::vector<Request> HttpFixture::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

bool HttpFixture::WaitForRequests(size_t count, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (Requests().size() < count) {
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(5);
    }
    return true;
}

// Polls the listener in PollMs slices so the stop event is seen; each accepted connection gets its
// own thread running Serve.
void HttpFixture::AcceptLoop() {
    while (WaitForSingleObject(stop_, 0) == WAIT_TIMEOUT) {
        if (!Ready(listener_, false, PollMs)) continue;
        SOCKET client = accept(listener_, nullptr, nullptr);
        if (client == INVALID_SOCKET) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back(&HttpFixture::Serve, this, client);
    }
}

// True when the time passed; false when the fixture stops first.
bool HttpFixture::Pause(DWORD ms) {
    return WaitForSingleObject(stop_, ms) == WAIT_TIMEOUT;
}

// Sends at most SendPiece bytes per call and checks the stop event before each piece. It returns
// false on stop, on a send error or when SO_SNDTIMEO runs out.
bool HttpFixture::SendAll(SOCKET client, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        if (!Pause(0)) return false;
        int sent = send(client, bytes.data() + at,
                        static_cast<int>(std::min(SendPiece, bytes.size() - at)), 0);
        if (sent <= 0) return false;
        at += static_cast<size_t>(sent);
    }
    return true;
}

// The filler line is spliced in after the status line and sent in pieces, never built whole. With
// FillerHeader 40000 this sends the status line, then "X-Filler: ", then 16384, 16384 and 7232
// letters a, then CRLF and the rest of Head.
bool HttpFixture::SendHead(SOCKET client, const Answer& answer) {
    if (!answer.FillerHeader) return SendAll(client, answer.Head);
    size_t statusEnd = answer.Head.find(LineEnd) + 2;
    if (!SendAll(client, answer.Head.substr(0, statusEnd) + "X-Filler: ")) return false;
    const std::string filler(SendPiece, 'a');
    for (size_t left = answer.FillerHeader; left > 0; left -= std::min(left, SendPiece))
        if (!SendAll(client, filler.substr(0, std::min(left, SendPiece)))) return false;
    return SendAll(client, LineEnd + answer.Head.substr(statusEnd));
}

void HttpFixture::Serve(SOCKET client) {
    DWORD timeout = SendTimeoutMs;
    setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof(timeout));
    std::string head;
    while (head.find(HeadEnd) == std::string::npos && head.size() < RequestLimit && Pause(0)) {
        if (!Ready(client, false, PollMs)) continue;
        char buffer[4096];
        int got = recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        head.append(buffer, static_cast<size_t>(got));
    }
    size_t end = head.find(HeadEnd);
    // A client that closes, stops or passes RequestLimit before a blank line is closed without a
    // record.
    if (end == std::string::npos) return Close(client, false);

    Answer answer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The head is cut at end + 2 so the last header keeps the CRLF that Parse needs.
        requests_.push_back(Parse(head.substr(0, end + 2)));
        auto forHost = hostAnswers_.find(HostOf(requests_.back()));
        // The answer is copied under the lock, so a SetAnswer during sending changes only later
        // connections.
        answer = forHost != hostAnswers_.end() ? forHost->second : answer_;
    }
    size_t bodyEnd = answer.ResetMidBody ? answer.Body.size() / 2 : answer.Body.size();
    // Without trickling, the whole body goes as one piece; a piece of at least 1 keeps the loop
    // advancing.
    size_t piece = answer.TrickleBytes ? answer.TrickleBytes : std::max<size_t>(bodyEnd, 1);
    bool going = Pause(answer.HeadDelayMs) && SendHead(client, answer);
    // The first piece follows the head at once, each later one waits TrickleEveryMs, and a stop
    // ends the loop.
    for (size_t at = 0; going && at < bodyEnd; at += piece)
        going = (at == 0 || Pause(answer.TrickleEveryMs)) &&
                SendAll(client, answer.Body.substr(at, std::min(piece, bodyEnd - at)));
    Close(client, answer.ResetMidBody);
}

CloggedListener::CloggedListener(unsigned short port) : listener_(Listen(port, 0)) {
    // Connect until one connect hangs: from then on the backlog is full and every further
    // connection attempt goes unanswered.
    sockaddr_in address = Loopback(port);
    for (int i = 0; i < MaxFillers; ++i) {
        SOCKET filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        u_long nonBlocking = 1;
        ioctlsocket(filler, FIONBIO, &nonBlocking);
        connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        fillers_.push_back(filler);
        // A connect still pending after ConnectWaitMs marks the backlog as full; that filler stays
        // in fillers_ with the others, holding its place.
        if (!Ready(filler, true, ConnectWaitMs)) return;
    }
    // The destructor does not run when the constructor throws, so the sockets are closed here
    // first.
    CloseAll();
    throw std::runtime_error("the backlog of 127.0.0.1:" + std::to_string(port) +
                             " did not fill up");
}

CloggedListener::~CloggedListener() {
    CloseAll();
}

void CloggedListener::CloseAll() {
    for (SOCKET filler : fillers_)
        closesocket(filler);
    closesocket(listener_);
}

} // namespace http
