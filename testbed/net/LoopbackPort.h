// A free loopback port, for servers that the tests and the benchmark start
// on 127.0.0.1 with a port the kernel chose.
#pragma once

namespace KvTest {

// A loopback port on which nothing listens (connections are refused).
int UnusedLoopbackPort();

}  // namespace KvTest
