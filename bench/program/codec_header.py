"""What the benchmark's pages read of a codec packet: its header only, enough
to know when the packet's last frame was due. The payload is not decoded.

A packet's position is the system-clock time of its first frame in
nanoseconds (the codec's start time plus the frames before it at the
stream's rate, missed input included), so the time its last frame was due
is position + frames / rate. The header's layout is the codec's packet
format: "PCM4", a flags byte, then for a key packet (0x20) an 8-byte
position, the count, the rate and the channels; for any other packet a
zigzag position delta and, with flag 0x08, the count. A channel's stream
carries wide packets (its engine takes float input): a shift byte and a
4-byte length come before an inner 16-bit packet, whose header is read."""

MAGIC = b"PCM4"
KEY, COUNT_PRESENT = 0x20, 0x08


def _varint(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        if byte < 0x80:
            return value, at
        shift += 7


class StreamClock:
    """One coded stream's header state, as a decoder keeps it (previous
    position, count and rate); due_ns answers when the packet's last frame
    was due, or None for a packet it cannot place (no key packet yet)."""

    def __init__(self):
        self.position = None
        self.count = 0
        self.rate = 0

    def due_ns(self, packet, at=0):
        if packet[at:at + 4] != MAGIC:
            at += 5  # a wide packet's inner packet
            if packet[at:at + 4] != MAGIC:
                return None
        flags = packet[at + 4]
        at += 5
        if flags & KEY:
            self.position = int.from_bytes(packet[at:at + 8], "little", signed=True)
            self.count, at = _varint(packet, at + 8)
            self.rate, at = _varint(packet, at)
        else:
            if self.position is None:
                return None
            zigzag, at = _varint(packet, at)
            self.position += (zigzag >> 1) ^ -(zigzag & 1)
            if flags & COUNT_PRESENT:
                self.count, _ = _varint(packet, at)
        if self.rate <= 0:
            return None
        frames = self.count // 2  # two channels: I and Q values
        return self.position + frames * 1_000_000_000 // self.rate
