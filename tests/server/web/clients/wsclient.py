"""A WebSocket client at the frame level, for the cases a library client
will not send (oversized or odd frames, trickled bodies, pages that never
read), and the harness's control port.

Independent of the server's code: frames are built and parsed here from the
WebSocket standard."""

import base64
import json
import os
import socket
import ssl
import struct


class Closed(Exception):
    """The connection ended; code/reason are those of a close frame, None when there was none."""

    def __init__(self, code=None, reason=None):
        super().__init__(f"closed ({code} {reason!r})")
        self.code = code
        self.reason = reason


def control(control_port, command):
    """Sends one command to the harness's control port and waits for its answer."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(30)
    s.sendto(command.encode(), ("127.0.0.1", control_port))
    answer, _ = s.recvfrom(64)
    s.close()
    if answer != b"ok":
        raise RuntimeError(f"control {command!r}: {answer!r}")


class RawWebSocket:
    def __init__(self, port, path="/iq", host=None, origin=None, headers=None, timeout=30, tls=False):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", port))
        if tls:  # the server's own certificate: encrypted, not checked
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            self.sock = context.wrap_socket(self.sock)
        self.buffer = b""
        key = base64.b64encode(os.urandom(16)).decode()
        lines = [
            f"GET {path} HTTP/1.1",
            f"Host: {host or f'127.0.0.1:{port}'}",
            "Upgrade: websocket",
            "Connection: Upgrade",
            f"Sec-WebSocket-Key: {key}",
            "Sec-WebSocket-Version: 13",
        ]
        if origin:
            lines.append(f"Origin: {origin}")
        for name, value in (headers or {}).items():
            lines.append(f"{name}: {value}")
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        head = self._read_until(b"\r\n\r\n")
        self.status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else 0

    def _read_until(self, marker):
        while marker not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                head, self.buffer = self.buffer, b""
                return head
            self.buffer += chunk
        head, self.buffer = self.buffer.split(marker, 1)
        return head

    def _read_exactly(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise Closed()
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    @staticmethod
    def frame_header(opcode, length, fin=True, mask=b"\x11\x22\x33\x44"):
        first = (0x80 if fin else 0) | opcode
        if length <= 125:
            head = struct.pack("!BB", first, 0x80 | length)
        elif length <= 65535:
            head = struct.pack("!BBH", first, 0x80 | 126, length)
        else:
            head = struct.pack("!BBQ", first, 0x80 | 127, length)
        return head + mask

    def send_frame(self, opcode, payload=b"", fin=True):
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i & 3] for i, b in enumerate(payload))
        self.sock.sendall(self.frame_header(opcode, len(payload), fin, mask) + masked)

    def send_text(self, text, fin=True, opcode=1):
        self.send_frame(opcode, text.encode() if isinstance(text, str) else text, fin)

    def send_json(self, message):
        self.send_text(json.dumps(message))

    def hello(self, **extra):
        message = {"type": "hello", "protocol": "vantrel-iq"}
        message.update(extra)
        self.send_json(message)
        first, second = self.read_json(), self.read_json()
        if first["type"] != "hello" or second["type"] != "devices":
            raise AssertionError(f"hello answered with {first['type']}, {second['type']}")
        return first, second

    def read_frame(self):
        """(fin, opcode, payload) of the next frame; Closed at the end of the connection."""
        b0, b1 = self._read_exactly(2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack("!H", self._read_exactly(2))[0]
        elif length == 127:
            length = struct.unpack("!Q", self._read_exactly(8))[0]
        if b1 & 0x80:
            raise AssertionError("the server masked a frame")
        return bool(b0 & 0x80), b0 & 0x0F, self._read_exactly(length)

    def read_message(self):
        """The next text message, or a control frame's (opcode, payload); a close raises Closed."""
        fin, opcode, payload = self.read_frame()
        if opcode == 8:
            code = struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None
            raise Closed(code, payload[2:].decode())
        if not fin:
            raise AssertionError("the server fragmented a message")
        return opcode, payload

    def read_json(self):
        while True:
            opcode, payload = self.read_message()
            if opcode == 1:
                return json.loads(payload)

    def expect_close(self):
        """Reads until the connection ends: (code, reason), or (None, None) without a close frame."""
        try:
            while True:
                self.read_message()
        except Closed as closed:
            return closed.code, closed.reason
        except (ConnectionResetError, BrokenPipeError):
            return None, None

    def close(self):
        self.sock.close()
