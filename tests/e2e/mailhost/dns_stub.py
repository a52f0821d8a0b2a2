#!/usr/bin/python3
"""A DNS server for tests on 127.0.0.1 (Debian's python3-dnslib): it
answers TXT questions from a table the test gives (DKIM keys, SPF
records) and nothing else, so that the mail servers of a test look up
their keys and policies without any name leaving the machine.

    with DnsStub({"s1._domainkey.example.test": ["v=DKIM1; k=rsa; p=..."],
                  "example.test": ["v=spf1 ip4:127.0.0.2 -all"]}) as dns:
        dns.port   # UDP and TCP on 127.0.0.1

A name of the table answers other types with no records; any other name
does not exist. Long strings go out in pieces of 255 bytes, as a TXT
record holds them."""
from dnslib import QTYPE, RCODE, RR, TXT
from dnslib.server import BaseResolver, DNSServer

ADDRESS = "127.0.0.1"


class _TableResolver(BaseResolver):
    def __init__(self, records):
        self.records = {name.lower().rstrip("."): values for name, values in records.items()}
        self.asked = []

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).lower().rstrip(".")
        self.asked.append((name, QTYPE[request.q.qtype]))
        if name not in self.records:
            reply.header.rcode = RCODE.NXDOMAIN
        elif request.q.qtype == QTYPE.TXT:
            for value in self.records[name]:
                data = value.encode()
                pieces = [data[i:i + 255] for i in range(0, len(data), 255)] or [b""]
                reply.add_answer(RR(request.q.qname, QTYPE.TXT, rdata=TXT(pieces), ttl=60))
        return reply


class DnsStub:
    """The table's TXT records on a free port of 127.0.0.1, over UDP and
    TCP, inside the context. `asked` lists the (name, type) questions."""

    def __init__(self, records):
        self.resolver = _TableResolver(records)
        self.servers = []
        self.port = None

    @property
    def asked(self):
        return self.resolver.asked

    def txt(self, name):
        """The table's first TXT value of `name`, as bytes (None when missing)."""
        values = self.resolver.records.get(name.lower().rstrip("."))
        return values[0].encode() if values else None

    def __enter__(self):
        udp = DNSServer(self.resolver, address=ADDRESS, port=0, logger=_Quiet())
        self.port = udp.server.server_address[1]
        tcp = DNSServer(self.resolver, address=ADDRESS, port=self.port, tcp=True, logger=_Quiet())
        self.servers = [udp, tcp]
        for server in self.servers:
            server.start_thread()
        return self

    def __exit__(self, *exc):
        for server in self.servers:
            server.stop()
            server.server.server_close()


class _Quiet:
    """dnslib's logger, silent."""

    def __getattr__(self, name):
        return lambda *args, **kwargs: None
