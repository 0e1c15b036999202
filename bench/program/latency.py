"""Latencies as a histogram that pages fill and the driver merges: 0.1-ms
bins up to one second, whole milliseconds beyond, negative values (a packet
received before its last frame was due, by the clocks' jitter) in their own
bins. Bins are keyed by their lower edge in milliseconds."""


def bin_of(ms):
    if -1000.0 < ms < 1000.0:
        return round(ms // 0.1 * 0.1, 1)
    return float(ms // 1.0)


class Histogram:
    def __init__(self, bins=None):
        self.bins = dict(bins or {})

    def add(self, ms):
        key = bin_of(ms)
        self.bins[key] = self.bins.get(key, 0) + 1

    def merge(self, other):
        for key, count in other.bins.items():
            self.bins[key] = self.bins.get(key, 0) + count

    def count(self):
        return sum(self.bins.values())

    def quantile(self, q):
        """The lower edge of the bin holding the q-quantile; None when empty."""
        total = self.count()
        if total == 0:
            return None
        wanted = q * (total - 1)
        seen = 0
        for key in sorted(self.bins):
            seen += self.bins[key]
            if seen > wanted:
                return key
        return max(self.bins)

    def to_json(self):
        return {str(k): v for k, v in self.bins.items()}

    @classmethod
    def from_json(cls, bins):
        return cls({float(k): v for k, v in bins.items()})
