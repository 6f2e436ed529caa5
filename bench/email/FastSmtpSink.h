/*
 * Takes in mail on a serving thread that polls the stop event, the listener and every open
 * session, cuts the received bytes into lines and feeds each line to its session's state. A
 * finished message moves from the session to a list guarded by a mutex, from which TakeMails hands
 * everything over and leaves it empty. The sessions belong to the serving thread alone until the
 * destructor has joined it, so they need no lock.
 */
#pragma once
// A minimal SMTP sink on 127.0.0.1 for the delivery benchmark: one thread,
// every command accepted at once, every message kept with its envelope. Fast
// enough that the client side is what gets measured.
#include "bench/LoopbackListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TFastSmtpSink {
public:
    struct TMail {
        std::string From;
        std::vector<std::string> To;
        std::string Data;  // as sent, dot-stuffing removed, without the final "."
    };

    TFastSmtpSink()
    {
        FThread = std::thread([this] { Serve(); });
    }
    // The join must come before the loop, as the serving thread may still change FSessions until
    // it has ended.
    ~TFastSmtpSink()
    {
        FSocket.RequestStop();
        FThread.join();
        for (auto& [fd, session] : FSessions)
            ::close(fd);
    }
    TFastSmtpSink(const TFastSmtpSink&) = delete;
    TFastSmtpSink& operator=(const TFastSmtpSink&) = delete;

    int Port() const { return FSocket.Port(); }

    std::vector<TMail> TakeMails()
    {
        std::lock_guard<std::mutex> lock(FMutex);
        return std::exchange(FMails, {});
    }

private:
    struct TSession {
        std::string Input;
        bool InData = false;
        TMail Mail;
    };

    void Serve()
    {
        for (;;) {
            // Built anew in each pass because sessions come and go. Sessions start at index 2, and
            // Accept runs before any of them is closed, so a new descriptor cannot take a number
            // still waiting in this list.
            std::vector<pollfd> fds = {{FSocket.StopEvent(), POLLIN, 0}, {FSocket.Listener(), POLLIN, 0}};
            for (const auto& [fd, session] : FSessions)
                fds.push_back({fd, POLLIN, 0});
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
        FSessions[fd] = {};
        Send(fd, "220 sink ESMTP\r\n");
    }

    // With MSG_NOSIGNAL a client that has hung up causes an ignored error here instead of a
    // SIGPIPE that would end the benchmark.
    static void Send(int fd, const std::string& text) { (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

    void Close(int fd)
    {
        ::close(fd);
        FSessions.erase(fd);
    }

    void Read(int fd)
    {
        char buffer[65536];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return Close(fd);
        TSession& s = FSessions[fd];
        s.Input.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0, end;
        // Handles the complete lines and keeps the rest: "MAIL FROM:<a>\r\nRC" gives one line,
        // start becomes 15 and "RC" waits for the next read. After Close the reference s is dead,
        // hence the immediate return.
        while ((end = s.Input.find("\r\n", start)) != std::string::npos) {
            std::string line = s.Input.substr(start, end - start);
            start = end + 2;
            if (!Line(fd, s, line))
                return Close(fd);
        }
        s.Input.erase(0, start);
    }

    // False when the session ends.
    bool Line(int fd, TSession& s, const std::string& line)
    {
        if (s.InData) {
            if (line == ".") {
                s.InData = false;
                {
                    std::lock_guard<std::mutex> lock(FMutex);
                    // The exchange also empties the envelope, so a second message in the same
                    // session does not inherit recipients.
                    FMails.push_back(std::exchange(s.Mail, {}));
                }
                Send(fd, "250 OK queued\r\n");
            } else {
                // "..end" is stored as ".end"; the line break that Read cut off is put back.
                s.Mail.Data += (line.rfind("..", 0) == 0 ? line.substr(1) : line) + "\r\n";
            }
            return true;
        }
        std::string verb = line.substr(0, 4);
        for (auto& c : verb)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (verb == "EHLO")
            Send(fd, "250-sink\r\n250 8BITMIME\r\n");
        else if (verb == "MAIL") {
            // Keeps the brackets and any parameters. Without a colon, find gives npos, npos + 1 is
            // 0 and the whole line is kept.
            s.Mail.From = line.substr(line.find(':') + 1);
            Send(fd, "250 OK\r\n");
        } else if (verb == "RCPT") {
            s.Mail.To.push_back(line.substr(line.find(':') + 1));
            Send(fd, "250 OK\r\n");
        } else if (verb == "DATA") {
            s.InData = true;
            Send(fd, "354 Go ahead\r\n");
        } else if (verb == "QUIT") {
            Send(fd, "221 Bye\r\n");
            return false;
        } else {
            Send(fd, "250 OK\r\n");
        }
        return true;
    }

    TLoopbackListener FSocket;  // before FThread: it outlives the serving thread
    std::map<int, TSession> FSessions;
    std::mutex FMutex;
    std::vector<TMail> FMails;
    std::thread FThread;
};
