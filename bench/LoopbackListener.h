#pragma once
// The listening side shared by the benchmarks' fast local servers: a TCP
// socket on 127.0.0.1 with a free port, and an event descriptor that tells the
// serving thread to stop. Both are closed with the object.
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

class TLoopbackListener {
public:
    TLoopbackListener()
    {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (FListener < 0 || ::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(FListener, 64) != 0 || ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (FListener >= 0)
                ::close(FListener);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        FPort = ntohs(a.sin_port);
        FStop = ::eventfd(0, EFD_CLOEXEC);
    }
    ~TLoopbackListener()
    {
        ::close(FListener);
        ::close(FStop);
    }
    TLoopbackListener(const TLoopbackListener&) = delete;
    TLoopbackListener& operator=(const TLoopbackListener&) = delete;

    int Listener() const { return FListener; }
    int StopEvent() const { return FStop; }
    int Port() const { return FPort; }

    // Wakes the serving thread, whose poll includes StopEvent().
    void RequestStop() const
    {
        uint64_t one = 1;
        (void)!::write(FStop, &one, sizeof one);
    }

private:
    int FListener = -1;
    int FStop = -1;
    int FPort = 0;
};
