#!/usr/bin/env python3
"""What a fleet of installations asks of the list's server over a day, and around an outage.

Usage: simulate.py [--installations N] [--measured FILE] [--fleet global|one-zone] [--start-window S] ...

The fleet is not one object per installation: it is a handful of classes (machines left running, office
machines, home machines) spread over time zones, each with a log-in curve, and the arithmetic is on the
expected number of installations per second of the day. Any N costs the same few seconds.

Four schedules are compared:
  today           the check at log-in (a day after the last, which was at yesterday's log-in), list and
                  signature downloaded whole every time, a failed check tried again within the download
                  after waits drawn from 0 up to 1, 2 and 4 seconds and then an hour later;
  spread          each installation checks at a moment of the day of its own (drawn once); one whose
                  moment passed while it was off checks a random moment within --start-window of its
                  start; a failed check is tried again after an exponential backoff with full jitter;
  conditional     today's schedule, but the list and signature are asked for with their validators and
                  come back as 304 unless the list changed since the last check;
  both            spread and conditional.

The bytes of a check come from measure.sh (--measured, a file holding its output), the bytes of a real
check against the test server: a full one and one answered 304.
"""

import argparse
import math
import sys

DAY = 86400
# The download's own waits before its second, third and fourth tries (seconds, each drawn from 0 up to it).
RETRY_DELAYS = (1, 2, 4)

# Time zones of the fleet (hours from UTC, share of installations): a family of desktop tools sold mostly in
# Europe and North America.
ZONES_GLOBAL = [(1, .35), (0, .10), (2, .10), (-5, .20), (-8, .08), (8, .07), (5.5, .05), (10, .05)]
ZONES_ONE = [(1, 1.0)]

# Classes of installation: share, log-in curve (local hour of the peak, spread in minutes), hours the
# machine then stays on; None for machines that are never switched off.
CLASSES = [
    ("left running", .15, None, None),
    ("office", .60, (8.5, 40), 9),
    ("home", .25, (19.5, 90), 3),
]


def login_density(zones, peak_hour, sd_minutes):
    """Share of the class logging in, per second of the UTC day (sums to 1)."""
    density = [0.0] * DAY
    for offset, share in zones:
        centre = ((peak_hour - offset) * 3600) % DAY
        sd = sd_minutes * 60
        norm = share / (sd * math.sqrt(2 * math.pi))
        for t in range(DAY):
            d = (t - centre + DAY / 2) % DAY - DAY / 2  # wrapped round the day
            density[t] += norm * math.exp(-0.5 * (d / sd) ** 2)
    total = sum(density)
    return [x / total for x in density]


def box(density, width):
    """density convolved with a uniform wait of 0..width seconds, round the day."""
    if width <= 0:
        return list(density)
    width = int(width)
    out = [0.0] * DAY
    running = sum(density[(-i) % DAY] for i in range(width))
    for t in range(DAY):
        out[t] = running / width
        running += density[(t + 1) % DAY] - density[(t + 1 - width) % DAY]
    return out


def daily_checks(fleet, spread, start_window):
    """Expected first attempts of checks per second of the UTC day, per installation."""
    zones = ZONES_ONE if fleet == "one-zone" else ZONES_GLOBAL
    rate = [0.0] * DAY
    office = None
    for name, share, curve, hours_on in CLASSES:
        if curve is None:
            continue
        login = login_density(zones, *curve)
        if name == "office":
            office = login
        if not spread:
            part = login  # at log-in
        else:
            on = hours_on * 3600
            # Its own moment falls while the machine is on: then, uniformly over the time it is on.
            while_on = [x * on / DAY for x in box(login, on)]
            # Otherwise it was missed while off: a random moment within the window after the start.
            missed = [x * (1 - on / DAY) for x in box(login, min(start_window, on))]
            part = [a + b for a, b in zip(while_on, missed)]
        for t in range(DAY):
            rate[t] += share * part[t]
    for name, share, curve, hours_on in CLASSES:
        if curve is None:
            # Checks a day after the last; today that moment is where it was once started, at a log-in.
            for t in range(DAY):
                rate[t] += share * (1 / DAY if spread else office[t])
    return rate


class Schedule:
    def __init__(self, name, spread, conditional):
        self.name, self.spread, self.conditional = name, spread, conditional


def run(schedule, args, full_bytes, notmod_bytes):
    n = args.installations
    base = [n * x for x in daily_checks(args.fleet, schedule.spread, args.start_window)]
    horizon = 3 * DAY
    requests = [0.0] * (horizon + 16)
    sent = [0.0] * (horizon + 16)
    outage_start, outage_end = args.outage_start, args.outage_start + args.outage_minutes * 60

    def down(t):
        return outage_start <= t < outage_end

    # Probability that the list changed since the last check (a day ago): the answer is then whole.
    changed = min(1.0, args.list_changes_per_day)
    per_check = (changed * full_bytes + (1 - changed) * notmod_bytes) if schedule.conditional else full_bytes
    # Retries of the daily schedule: today a fixed hour; spread, the k-th try after k failures waits
    # uniformly 0..min(cap, base * 2^k). Kept as difference arrays of rates, one per k.
    levels = 12
    fixed = [0.0] * (horizon + 3600 + 16)
    diffs = [[0.0] * (horizon + 16) for _ in range(levels)]
    rates = [0.0] * levels
    for t in range(horizon):
        attempts = [(base[t % DAY], 0)]
        if schedule.spread:
            for k in range(levels):
                rates[k] += diffs[k][t]
                if rates[k] > 1e-12:
                    attempts.append((rates[k], k))
        elif fixed[t]:
            attempts.append((fixed[t], 0))
        for count, k in attempts:
            # The download's own tries, each after a wait drawn from 0 up to its delay (full jitter); to the
            # second, a wait of up to d seconds lands in each of the d seconds from the failed try's own on
            # with the same share.
            tries = {t: count}
            for delay in RETRY_DELAYS + (None,):
                later = {}
                for s, share in tries.items():
                    if not down(s):
                        requests[s] += 2 * share  # list and signature
                        sent[s] += share * per_check
                        continue
                    requests[s] += share  # refused: a connection, no bytes worth counting
                    if delay is not None:
                        for wait in range(delay):
                            later[s + wait] = later.get(s + wait, 0.0) + share / delay
                    elif schedule.spread:
                        level = min(k + 1, levels - 1)
                        window = int(min(args.backoff_cap, args.backoff_base * 2 ** k))
                        end = min(s + 1 + window, horizon + 15)
                        diffs[level][s + 1] += share / window
                        diffs[level][end] -= share / window
                    else:
                        fixed[s + 3600] += share
                tries = later
    return requests, sent


def summary(requests, sent, args):
    day = slice(0, DAY)  # a day without an outage
    peak = max(requests[day])
    o0 = args.outage_start
    o1 = o0 + args.outage_minutes * 60
    return {
        "peak": peak,
        "peak_minute": max(sum(requests[t:t + 60]) for t in range(0, DAY, 60)) / 60,
        "requests": sum(requests[day]),
        "bytes": sum(sent[day]),
        "outage_peak": max(requests[o0:o1]),
        "outage_requests": sum(requests[o0:o1]),
        "after_peak": max(requests[o1:o1 + 3600]),
        "after_peak_minute": max(sum(requests[t:t + 60]) for t in range(o1, o1 + 3600, 60)) / 60,
        "after_requests": sum(requests[o1:o1 + 3600]),
        "normal_hour": sum(requests[o1 - DAY:o1 - DAY + 3600]),
    }


def read_measured(path):
    values = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) >= 2 and words[0] in ("full", "notmodified"):
                values[words[0]] = int(words[1])
    if set(values) != {"full", "notmodified"}:
        sys.exit("simulate.py: %s does not hold measure.sh's two lines" % path)
    return values["full"], values["notmodified"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--installations", type=int, default=1_000_000)
    parser.add_argument("--fleet", choices=("global", "one-zone"), default="global")
    parser.add_argument("--measured", help="measure.sh's output; default: the figures of its last run")
    parser.add_argument("--full-bytes", type=int, default=4386)
    parser.add_argument("--notmodified-bytes", type=int, default=780)
    parser.add_argument("--list-changes-per-day", type=float, default=1 / 7)
    parser.add_argument("--start-window", type=int, default=4 * 3600,
                        help="seconds after a start within which a missed check runs (spread)")
    parser.add_argument("--backoff-base", type=int, default=3600)
    parser.add_argument("--backoff-cap", type=int, default=8 * 3600)
    parser.add_argument("--outage-minutes", type=int, default=30)
    parser.add_argument("--outage-start", type=int, default=None,
                        help="second of the run (day 2 starts at 86400); default: 15 minutes before "
                        "today's peak on the second day")
    args = parser.parse_args()
    full, notmod = (read_measured(args.measured) if args.measured else
                    (args.full_bytes, args.notmodified_bytes))
    if args.outage_start is None:
        today = daily_checks(args.fleet, False, args.start_window)
        args.outage_start = DAY + max(range(DAY), key=lambda t: today[t]) - 15 * 60
    schedules = [Schedule("today", False, False), Schedule("conditional", False, True),
                 Schedule("spread", True, False), Schedule("both", True, True)]
    print("%d installations, %s fleet; a check %d bytes whole, %d answered 304; list changes %.2f a day"
          % (args.installations, args.fleet, full, notmod, args.list_changes_per_day))
    print("outage of %d minutes from %02d:%02d UTC on the second day"
          % (args.outage_minutes, (args.outage_start % DAY) // 3600, (args.outage_start % 3600) // 60))
    print("%-12s %11s %11s %13s %8s %12s %12s %11s %11s %12s" % (
        "schedule", "peak req/s", "(minute)", "requests/day", "GB/day", "outage req/s", "outage reqs",
        "after req/s", "(minute)", "after reqs"))
    results = {}
    for schedule in schedules:
        s = summary(*run(schedule, args, full, notmod), args)
        results[schedule.name] = s
        print("%-12s %11.1f %11.1f %13.0f %8.3f %12.1f %12.0f %11.1f %11.1f %12.0f" % (
            schedule.name, s["peak"], s["peak_minute"], s["requests"], s["bytes"] / 1e9, s["outage_peak"],
            s["outage_requests"], s["after_peak"], s["after_peak_minute"], s["after_requests"]))
    today, both = results["today"], results["both"]
    # However a schedule spreads the same requests, its busiest second carries at least the day's mean.
    print("the day's mean with spread and conditional requests: %.1f req/s, so no schedule of these requests"
          " can lower today's peak more than %.1fx" % (both["requests"] / DAY, today["peak"] * DAY / both["requests"]))
    print("peak today / with spread: %.1fx; the hour after the outage against the normal peak, by the"
          " second (by the minute): spread %.2fx (%.2fx), today %.2fx (%.2fx); bytes a day with conditional"
          " requests: %.1f %% of today's"
          % (today["peak"] / both["peak"], both["after_peak"] / both["peak"],
             both["after_peak_minute"] / both["peak_minute"], today["after_peak"] / today["peak"],
             today["after_peak_minute"] / today["peak_minute"], 100 * both["bytes"] / today["bytes"]))


if __name__ == "__main__":
    main()
