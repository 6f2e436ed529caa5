/*
 * Serves canned HTTP answers from a background thread that starts in the constructor and stops in
 * the destructor. The thread polls the stop event, the listener and the open connections, collects
 * the bytes of each connection in its own buffer, and cuts complete requests out of that buffer
 * one at a time. Each request's path and body go into a list under a mutex, which the benchmark's
 * thread empties with TakeRequests. That list is the only state the mutex guards.
 */
#pragma once
// A minimal HTTP/1.1 responder on 127.0.0.1 for delivery benchmarks: one
// thread, keep-alive connections, every request answered at once (a JSON
// acceptance for Pushover's path, "ID: 1" otherwise) and recorded. Fast
// enough that the client side is what gets measured.
#include "bench/LoopbackListener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TFastHttpResponder {
public:
    struct TRequest {
        std::string Path;
        std::string Body;
    };

    TFastHttpResponder()
    {
        FThread = std::thread([this] { Serve(); });
    }
    ~TFastHttpResponder()
    {
        // Serve waits in poll without a timeout, so the stop has to be requested before the join.
        // Once joined, FClients has no other user and is closed without a lock.
        FSocket.RequestStop();
        FThread.join();
        for (auto& [fd, buffer] : FClients)
            ::close(fd);
    }
    TFastHttpResponder(const TFastHttpResponder&) = delete;
    TFastHttpResponder& operator=(const TFastHttpResponder&) = delete;

    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(FSocket.Port()) + path; }

    std::vector<TRequest> TakeRequests()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return std::exchange(FRequests, {});
    }

private:
    void Serve()
    {
        for (;;) {
            // The stop event and the listener keep places 0 and 1, so clients start at index 2.
            // The list is rebuilt each round, since Accept and Read change FClients.
            std::vector<pollfd> fds = {{FSocket.StopEvent(), POLLIN, 0}, {FSocket.Listener(), POLLIN, 0}};
            for (const auto& [fd, buffer] : FClients)
                fds.push_back({fd, POLLIN, 0});
            // After a failed poll the revents mean nothing, so the round starts again.
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            if (fds[0].revents)
                return;
            if (fds[1].revents & POLLIN)
                Accept();
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents)
                    Read(fds[i].fd);
        }
    }

    void Accept()
    {
        int fd = ::accept4(FSocket.Listener(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Creates the empty buffer, which also puts the connection into the next round's poll.
        FClients[fd];
    }

    void Read(int fd)
    {
        char chunk[65536];
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            ::close(fd);
            FClients.erase(fd);
            return;
        }
        std::string& buffer = FClients[fd];
        buffer.append(chunk, static_cast<std::size_t>(n));
        // One read may complete several requests or none; an incomplete rest stays buffered for
        // the next read.
        while (AnswerOne(fd, buffer)) {
        }
    }

    // Answers the first complete request in buffer; false when there is none.
    bool AnswerOne(int fd, std::string& buffer)
    {
        std::size_t headerEnd = buffer.find("\r\n\r\n");
        if (headerEnd == std::string::npos)
            return false;
        std::size_t length = 0;
        std::size_t cl = FindHeader(buffer, headerEnd, "content-length:");
        if (cl != std::string::npos)
            length = std::stoul(buffer.substr(cl));
        // With headerEnd 100 and length 20, the request is complete at 124 bytes; the 4 is the
        // blank line's CR LF CR LF.
        if (buffer.size() < headerEnd + 4 + length)
            return false;
        std::size_t pathStart = buffer.find(' ') + 1;
        // In "POST /notify HTTP/1.1" the path starts at 5 and the next space is at 12, giving 7
        // characters.
        std::string path = buffer.substr(pathStart, buffer.find(' ', pathStart) - pathStart);
        std::string body = buffer.substr(headerEnd + 4, length);
        buffer.erase(0, headerEnd + 4 + length);
        const bool pushover = path == "/1/messages.json";
        const std::string answer = pushover ? R"({"status":1,"request":"bench"})" : "ID: 1";
        std::string response = "HTTP/1.1 200 OK\r\nContent-Type: " +
                               std::string(pushover ? "application/json" : "text/plain") +
                               "\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer;
        (void)!::write(fd, response.data(), response.size());
        std::lock_guard<std::mutex> lock(FMutex);
        FRequests.push_back({std::move(path), std::move(body)});
        return true;
    }

    // Position of the value of a header (name lower case, with colon), or npos.
    static std::size_t FindHeader(const std::string& buffer, std::size_t headerEnd, const char* name)
    {
        std::string lower = buffer.substr(0, headerEnd);
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The leading CR LF ties the name to the start of a header line, so text inside a value
        // cannot match.
        std::size_t at = lower.find(std::string("\r\n") + name);
        return at == std::string::npos ? at : at + 2 + std::strlen(name);
    }

    TLoopbackListener FSocket;  // before FThread: it outlives the serving thread
    std::thread FThread;
    // Received bytes not yet answered, by descriptor; only the serving thread uses it until the
    // join.
    std::map<int, std::string> FClients;
    std::mutex FMutex;
    std::vector<TRequest> FRequests;
};
