#!/usr/bin/env python3
"""usage: digest_origin.py PORT REALM OFFERS [NONCE-LIFETIME]

A web server on loopback that asks every request for Digest credentials of alice with the password "secret"
in the given realm, and checks the answer by RFC 7616 on its own. OFFERS lists the challenges that it sends,
in order, separated by commas: the Digest algorithms ("MD5", "MD5-sess", "SHA-256", "SHA-512-256") and
"Basic". A nonce answered after NONCE-LIFETIME seconds (default: never) is refused with stale=true, once.
With NONCE-LIFETIME "first" each nonce of a challenge that was not stale is refused so when answered: every
request meets one stale nonce.

It prints a line for each request: "none" without credentials, "basic" for Basic credentials, "passed ALG",
"stale ALG" or "refused WHY". A request that passes gets "200" and "hello".
"""
import base64
import hashlib
import http.server
import secrets
import sys
import time

port = int(sys.argv[1])
realm = sys.argv[2]
offers = sys.argv[3].split(",")
stale_first = len(sys.argv) > 4 and sys.argv[4] == "first"
lifetime = float(sys.argv[4]) if len(sys.argv) > 4 and not stale_first else None
USER, PASSWORD = "alice", "secret"

HASHES = {
    "MD5": hashlib.md5,
    "SHA-256": hashlib.sha256,
    "SHA-512-256": lambda data: hashlib.new("sha512_256", data),
}
issued = {}  # nonce -> time issued
renewed = set()  # nonces of stale challenges


def quote(text):
    """A quoted-string (RFC 9110 5.6.4), escaping what must be."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def parse_params(text):
    """The auth-params of a credentials header after its scheme (RFC 9110 11.2), quoted-pairs undone."""
    params, i = {}, 0
    while True:
        while i < len(text) and text[i] in " \t,":
            i += 1
        if i >= len(text):
            return params
        start = i
        while i < len(text) and text[i] not in "= \t":
            i += 1
        name = text[start:i].lower()
        while i < len(text) and text[i] in " \t":
            i += 1
        if i >= len(text) or text[i] != "=":
            raise ValueError(f"no value for {name}")
        i += 1
        while i < len(text) and text[i] in " \t":
            i += 1
        if i < len(text) and text[i] == '"':
            i += 1
            value = []
            while True:
                if i >= len(text):
                    raise ValueError(f"unclosed quote in {name}")
                if text[i] == "\\":
                    i += 1
                    if i >= len(text):
                        raise ValueError("backslash at the end")
                elif text[i] == '"':
                    i += 1
                    break
                value.append(text[i])
                i += 1
            value = "".join(value)
        else:
            start = i
            while i < len(text) and text[i] not in ", \t":
                i += 1
            value = text[start:i]
        if name in params:
            raise ValueError(f"{name} twice")
        params[name] = value


def expected_response(algorithm, params, method):
    base = algorithm[:-5] if algorithm.endswith("-sess") else algorithm
    digest = lambda text: HASHES[base](text.encode()).hexdigest()
    ha1 = digest(f"{USER}:{realm}:{PASSWORD}")
    if algorithm.endswith("-sess"):
        ha1 = digest(f"{ha1}:{params['nonce']}:{params['cnonce']}")
    ha2 = digest(f"{method}:{params['uri']}")
    if "qop" in params:
        return digest(f"{ha1}:{params['nonce']}:{params['nc']}:{params['cnonce']}:{params['qop']}:{ha2}")
    return digest(f"{ha1}:{params['nonce']}:{ha2}")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        value = self.headers.get("Authorization", "")
        scheme, _, rest = value.partition(" ")
        if not value:
            self.report("none")
            return self.challenge(stale=False)
        if scheme.lower() == "basic":
            self.report("basic")
            passed = base64.b64decode(rest.strip()) == f"{USER}:{PASSWORD}".encode()
            return self.send("200 OK", b"hello") if passed else self.challenge(stale=False)
        if scheme.lower() != "digest":
            self.report("refused scheme")
            return self.challenge(stale=False)
        try:
            params = parse_params(rest)
            algorithm = params.get("algorithm", "MD5")
            for name in ("username", "realm", "nonce", "uri", "response"):
                if name not in params:
                    raise ValueError(f"no {name}")
            if params["username"] != USER or params["realm"] != realm:
                raise ValueError(f"user {params['username']!r} realm {params['realm']!r}")
            if params["uri"] != self.path:
                raise ValueError(f"uri {params['uri']!r}")
            if algorithm not in offers:
                raise ValueError(f"algorithm {algorithm} not offered")
            if "qop" in params and (params["qop"] != "auth" or len(params.get("nc", "")) != 8
                                    or not params.get("cnonce")):
                raise ValueError("qop, nc or cnonce")
            if params["nonce"] not in issued:
                raise ValueError("unknown nonce")
            if params["response"] != expected_response(algorithm, params, self.command):
                raise ValueError("wrong response")
        except (ValueError, KeyError) as problem:
            self.report(f"refused {problem}")
            return self.challenge(stale=False)
        expired = lifetime is not None and time.monotonic() - issued[params["nonce"]] > lifetime
        if expired or (stale_first and params["nonce"] not in renewed):
            del issued[params["nonce"]]
            self.report(f"stale {algorithm}")
            return self.challenge(stale=True)
        self.report(f"passed {algorithm}")
        self.send("200 OK", b"hello")

    def challenge(self, stale):
        nonce = secrets.token_hex(16)
        issued[nonce] = time.monotonic()
        if stale:
            renewed.add(nonce)
        headers = []
        for offer in offers:
            if offer == "Basic":
                headers.append(f"Basic realm={quote(realm)}")
                continue
            line = f"Digest realm={quote(realm)}, qop=\"auth\", algorithm={offer}, nonce={quote(nonce)}, " \
                   f"opaque={quote('o' + nonce[:6])}"
            headers.append(line + (", stale=true" if stale else ""))
        self.send("401 Unauthorized", b"who", [("WWW-Authenticate", line) for line in headers])

    def send(self, status, body, headers=()):
        self.wfile.write(f"HTTP/1.1 {status}\r\n".encode())
        for name, value in list(headers) + [("Content-Length", str(len(body)))]:
            self.wfile.write(f"{name}: {value}\r\n".encode())
        self.wfile.write(b"\r\n" + body)

    def report(self, text):
        print(text, flush=True)

    def log_message(self, *args):
        pass


http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
