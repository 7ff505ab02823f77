"""Applications sent as the portal sends them: several clients at once, each
call answered 0 or delivered again later with the same message, and the checks
that every application then became exactly one whole case."""

import threading
import time

from test_faults import half_written_cases, send


class Clients:
    """Client threads that each send new applications, one after the other,
    until stop(); every call is kept as (number, answer, sent, answered) with
    monotonic times. url_for(i) gives client i's endpoint."""

    def __init__(self, url_for, count, first_number, timeout=30):
        self.calls = []
        self._lock = threading.Lock()
        self._stop = threading.Event()
        self._threads = [threading.Thread(target=self._run, args=(url_for(i), first_number + 10000 * i, timeout))
                         for i in range(count)]

    def _run(self, url, number, timeout):
        while not self._stop.is_set():
            sent = time.monotonic()
            answer = send(url, str(number), timeout)
            with self._lock:
                self.calls.append((str(number), answer, sent, time.monotonic()))
            number += 1

    def start(self):
        for thread in self._threads:
            thread.start()
        return self

    def stop(self):
        self._stop.set()
        for thread in self._threads:
            thread.join(120)

    def numbers(self):
        return sorted({call[0] for call in self.calls})

    def not_processed(self):
        """The applications whose every call so far answered something else than 0."""
        done = {call[0] for call in self.calls if call[1] == "0"}
        return sorted({call[0] for call in self.calls} - done)

    def answers_other_than_0(self):
        return [call for call in self.calls if call[1] != "0"]


def redeliver(url, numbers, attempts=20, pause=0.5):
    """Sends each application again until it is answered 0 (a result code
    other than 0, HTTP 200, a SOAP fault or no answer all mean: again later).
    Returns the applications that never were, with their last answer."""
    left = {}
    for number in numbers:
        for attempt in range(attempts):
            answer = send(url, number)
            if answer == "0":
                break
            time.sleep(pause)
        else:
            left[number] = answer
    return left


def stored_once_problems(db, numbers):
    """What is wrong with the cases of the given applications on db: not
    exactly one case each, a half-written case, case codes with a gap or
    twice, a register that does not match. Empty when all is well."""
    problems = []
    counts = dict((row[0], int(row[1])) for row in db.execute(
        "select DVLVOAANVRAAGNR, count(*) from TBOMGVERGUNNING group by DVLVOAANVRAAGNR"))
    wrong = {n: counts.get(n, 0) for n in numbers if counts.get(n, 0) != 1}
    if wrong:
        problems.append(f"applications not stored exactly once: {wrong}")
    extra = sorted(set(counts) - set(numbers))
    if extra:
        problems.append(f"cases of applications never sent: {extra}")
    problems += [f"half-written: {case}" for case in half_written_cases(db)]
    # Case codes: per permit kind the mask's counter from 1 upwards, no gap, none twice.
    for kind, codes in _codes_per_kind(db).items():
        prefix = codes[0].rstrip("0123456789")
        width = len(codes[0]) - len(prefix)
        expected = [prefix + str(i).zfill(width) for i in range(1, len(codes) + 1)]
        if codes != expected:
            missing = sorted(set(expected) - set(codes))
            problems.append(f"case codes of kind {kind} not gapless and unique: {len(codes)} codes, "
                            f"missing {missing[:5]}, twice {sorted({c for c in codes if codes.count(c) > 1})[:5]}")
    # The register: one successful claim per application, naming its case.
    claims = db.execute(
        "select count(*), count(distinct r.DVIDENTITEIT),"
        " sum(case when v.DNKEY is not null and r.DVZAAKCODE = v.DVZAAKCODE"
        "          and r.DVAANVRAAGNR = v.DVLVOAANVRAAGNR and r.DNRESULTAAT = 0 then 1 else 0 end)"
        " from TBOLOONTVANGST r left join TBOMGVERGUNNING v on v.DNKEY = r.DNKEYOMGVERGUNNING"
        " where r.DLCLAIM = 'T'")
    if claims != [[str(len(numbers))] * 3]:
        problems.append(f"register: claims, distinct identities, matching their case = {claims[0]}"
                        f" for {len(numbers)} applications")
    return problems


def _codes_per_kind(db):
    kinds = {}
    for kind, code in db.execute("select DNKEYSOORTOMGVERG, DVZAAKCODE from TBOMGVERGUNNING order by DVZAAKCODE"):
        kinds.setdefault(kind, []).append(code)
    return kinds
