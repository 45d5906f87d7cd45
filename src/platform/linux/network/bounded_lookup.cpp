/*
 * Turns a host and a decimal port into an addrinfo list for a TCP stream socket, in one of two
 * builds chosen by LINEGATE_NUMERIC_HOSTS_ONLY. The numeric build fills in a single entry itself.
 * The other first tries the host as a numeric address, then queues an asynchronous lookup and
 * waits for it against a monotonic deadline. Release must come from the same build as the lookup,
 * since the two allocate the list differently. On failure the numeric build leaves the caller's
 * pointer untouched.
 */
#include "platform/linux/network/bounded_lookup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <ctime>

namespace linegate::linux_platform {

#ifdef LINEGATE_NUMERIC_HOSTS_ONLY

namespace {

// One address, as getaddrinfo gives it, with its socket address beside it.
struct NumericAddress {
    addrinfo info{};
    sockaddr_storage address{};
};

// The decimal TCP port `text` (0-65535), as AI_NUMERICSERV reads it.
bool read_port(const std::string& text, in_port_t& port) {
    // At most five digits keeps the sum at 99999 or below, so it cannot overflow: 65536 gets past
    // this check and is refused by the range check, while 00080 reads as 80.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) {
        return false;
    }
    port = htons(static_cast<std::uint16_t>(value));
    return true;
}

}  // namespace

int lookup_address(const std::string& host, const std::string& port, int /*timeout_ms*/,
                   addrinfo** found) {
    in_port_t number = 0;
    if (!read_port(port, number)) {
        return EAI_SERVICE;
    }
    // Value-initialised, so ai_next is null and the list ends after this one entry.
    auto* result = new NumericAddress;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result->address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result->address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = number;
        result->info.ai_family = AF_INET;
        result->info.ai_addrlen = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = number;
        result->info.ai_family = AF_INET6;
        result->info.ai_addrlen = sizeof(sockaddr_in6);
    } else {
        delete result;
        return EAI_NONAME;
    }
    result->info.ai_socktype = SOCK_STREAM;
    result->info.ai_protocol = IPPROTO_TCP;
    result->info.ai_addr = reinterpret_cast<sockaddr*>(&result->address);
    *found = &result->info;
    return 0;
}

void release_address(addrinfo* found) {
    // info is the first member: the address of one is that of the other.
    delete reinterpret_cast<NumericAddress*>(found);
}

#else

namespace {

// A lookup's request, which the resolver's thread reads while it runs.
struct Lookup {
    // Own copies, because the request points into them and may outlive the caller's strings.
    std::string host;
    std::string port;
    addrinfo hints{};
    gaicb request{};
};

}  // namespace

int lookup_address(const std::string& host, const std::string& port, int timeout_ms,
                   addrinfo** found) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
    // An address needs no resolver.
    int result = getaddrinfo(host.c_str(), port.c_str(), &hints, found);
    // Only EAI_NONAME, a host that is not numeric, goes on to the resolver; success and other
    // errors end here.
    if (result != EAI_NONAME) {
        return result;
    }
    auto* lookup = new Lookup{host, port, {}, {}};
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    // Set once the strings are in their final place, as a short string may keep its characters
    // inside the object.
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->port.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[1] = {&lookup->request};
    result = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (result != 0) {
        delete lookup;
        return result;
    }
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += timeout_ms / 1000;
    end.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1'000'000L;
    // Carries into the seconds: 700,000,000 ns plus a timeout of 2500 ms gives 2 s and
    // 1,200,000,000 ns, stored as 3 s and 200,000,000 ns.
    if (end.tv_nsec >= 1'000'000'000L) {
        end.tv_sec += 1;
        end.tv_nsec -= 1'000'000'000L;
    }
    for (;;) {
        result = gai_error(&lookup->request);
        if (result != EAI_INPROGRESS) {
            break;
        }
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left_ns = (static_cast<long long>(end.tv_sec) - now.tv_sec) * 1'000'000'000LL +
                            (end.tv_nsec - now.tv_nsec);
        if (left_ns <= 0) {
            if (gai_cancel(&lookup->request) == EAI_NOTCANCELED) {
                return EAI_AGAIN;  // the resolver's thread still holds the request
            }
            // A lookup that ended while it was being cancelled has its answer.
            result = gai_error(&lookup->request);
            if (result == 0) {
                break;
            }
            delete lookup;
            return EAI_AGAIN;
        }
        timespec wait{static_cast<time_t>(left_ns / 1'000'000'000LL),
                      static_cast<long>(left_ns % 1'000'000'000LL)};
        // The result is not needed: after an answer, a signal or the time-out, the loop asks for
        // the state again and works out the time left afresh.
        gai_suspend(list, 1, &wait);
    }
    if (result == 0) {
        *found = lookup->request.ar_result;
    }
    // Frees the request only; the address list is a separate allocation that now belongs to the
    // caller.
    delete lookup;
    return result;
}

void release_address(addrinfo* found) {
    freeaddrinfo(found);
}

#endif

}  // namespace linegate::linux_platform
