// Resolving a host name for a TCP connection within a time bound: the
// system's resolver may wait for seconds on a name server that does not answer.
#pragma once

#include <netdb.h>

#include <string>

namespace linegate::linux_platform {

// getaddrinfo for a stream socket to `host` (a name or a numeric address) and
// the decimal `port`, giving up after `timeout_ms` with EAI_AGAIN. A numeric
// address is taken at once; a name is looked up in the C library's own thread,
// which is cancelled at the bound (a lookup that cannot be cancelled keeps its
// request, never freed, as the thread still reads it). The result is for
// release_address.
//
// Built with LINEGATE_NUMERIC_HOSTS_ONLY (the statically linked program), it
// takes numeric addresses only, read with inet_pton, and a name is EAI_NONAME:
// that build calls no resolver, whose name-service modules a static program
// would have to load from the C library installed at run time.
int lookup_address(const std::string& host, const std::string& port, int timeout_ms,
                   addrinfo** found);

// Frees what lookup_address found.
void release_address(addrinfo* found);

}  // namespace linegate::linux_platform
