#!/usr/bin/env python3
"""Many clients at once: CONNECTIONS open keep-alive connections from ADDRESSES loopback source
addresses (127.0.0.1 and up), each having asked for the Top 10 once and then idle, while a
newcomer from another address asks for the Top 10 on a fresh connection, one request after the
other. Reports the newcomer's median and p99 latency before and with the crowd, and the
server's resident memory growth per open connection.

    python3 bench/server/many_addresses.py PORT SERVER_PID [CONNECTIONS] [ADDRESSES] [REQUESTS]

The server needs room: --max-connections above CONNECTIONS, --max-per-address above
CONNECTIONS / ADDRESSES, a --request-timeout longer than the run; and so does this process's
descriptor limit (ulimit -n).
"""
import asyncio
import sys
import time

REQUEST = b"GET /Talo-zezez/Highscore.php?from=1&to=11 HTTP/1.1\r\nHost: localhost\r\n\r\n"
GAME_REQUEST = b"GET http://localhost/Talo-zezez/Highscore.php?from=1&to=11 HTTP/1.0\r\n\r\n"


def resident_kib(pid):
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


async def read_answer(reader):
    head = await reader.readuntil(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    await reader.readexactly(length)
    return head.split(b"\r\n")[0]


async def newcomer(port, requests):
    """Latencies in ms of REQUESTS game requests, each on a new connection from 127.0.0.250."""
    times = []
    for _ in range(requests):
        t0 = time.perf_counter()
        reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=("127.0.0.250", 0))
        writer.write(GAME_REQUEST)
        status = await read_answer(reader)
        times.append((time.perf_counter() - t0) * 1000)
        writer.close()
        if b" 200 " not in status:
            sys.exit("many_addresses: newcomer got %r" % status)
    times.sort()
    return times[len(times) // 2], times[len(times) * 99 // 100]


async def crowd(port, connections, addresses):
    held = []
    failed = 0
    # Opened in waves so that the listener's backlog is not the thing measured.
    for start in range(0, connections, 500):
        async def one(i):
            source = "127.0.0.%d" % (1 + i % addresses)
            reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
            writer.write(REQUEST)
            status = await read_answer(reader)
            if b" 200 " not in status:
                raise RuntimeError(status)
            return reader, writer
        results = await asyncio.gather(*(one(i) for i in range(start, min(connections, start + 500))),
                                       return_exceptions=True)
        for r in results:
            if isinstance(r, BaseException):
                failed += 1
            else:
                held.append(r)
    return held, failed


async def main():
    port, pid = int(sys.argv[1]), sys.argv[2]
    connections = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    addresses = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    requests = int(sys.argv[5]) if len(sys.argv) > 5 else 2000
    quiet = await newcomer(port, requests)
    before = resident_kib(pid)
    held, failed = await crowd(port, connections, addresses)
    await asyncio.sleep(1)
    after = resident_kib(pid)
    busy = await newcomer(port, requests)
    # Still open: the crowd was not dropped to make room.
    alive = sum(1 for _, w in held if not w.is_closing() and not _.at_eof())
    print("newcomer Top 10, %d requests each: quiet median %.3f ms p99 %.3f ms; with %d connections "
          "from %d addresses median %.3f ms p99 %.3f ms (p99 %.2f x quiet)"
          % (requests, quiet[0], quiet[1], len(held), addresses, busy[0], busy[1], busy[1] / quiet[1]))
    print("crowd: %d open, %d refused or failed, %d still open after the newcomer's requests"
          % (len(held), failed, alive))
    print("server resident memory: %.1f MiB before, %.1f MiB with the crowd: %.1f KiB per connection"
          % (before / 1024, after / 1024, (after - before) / max(1, len(held))))
    for _, w in held:
        w.close()


asyncio.run(main())
