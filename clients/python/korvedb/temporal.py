"""Temporal values of KorveDB as Python values: extension types 16-21 of
protocol 2 decoded to ``datetime`` types (and :class:`Duration`, which
Python lacks), and Python values encoded back for parameters."""

from __future__ import annotations

import datetime as _dt
from typing import Any, Optional

import msgpack

EXT_DATE, EXT_LOCAL_TIME, EXT_TIME, EXT_LOCAL_DATETIME, EXT_DATETIME, EXT_DURATION = range(16, 22)
EXT_TEMPORAL = range(EXT_DATE, EXT_DURATION + 1)

_EPOCH_ORDINAL = _dt.date(1970, 1, 1).toordinal()
_EPOCH = _dt.datetime(1970, 1, 1)
_NANOS = 1_000_000_000


class Duration:
    """A Cypher duration: months, days and seconds kept apart (a month or a
    day has no fixed length), with nanoseconds 0..999,999,999 added to the
    seconds.  Equal when every part is."""

    __slots__ = ("months", "days", "seconds", "nanoseconds")

    def __init__(self, months: int = 0, days: int = 0, seconds: int = 0, nanoseconds: int = 0) -> None:
        # Whole seconds move out of the nanoseconds, so that they stay in range.
        extra, nanoseconds = divmod(nanoseconds, _NANOS)
        self.months = months
        self.days = days
        self.seconds = seconds + extra
        self.nanoseconds = nanoseconds

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Duration) and self._parts() == other._parts()

    def __hash__(self) -> int:
        return hash(self._parts())

    def _parts(self) -> tuple:
        return (self.months, self.days, self.seconds, self.nanoseconds)

    def __repr__(self) -> str:
        return (f"Duration(months={self.months}, days={self.days}, seconds={self.seconds}, "
                f"nanoseconds={self.nanoseconds})")


def _time_of(nano_of_day: int, tzinfo: Optional[_dt.tzinfo]) -> _dt.time:
    seconds, nanos = divmod(nano_of_day, _NANOS)
    hours, rest = divmod(seconds, 3600)
    return _dt.time(hours, rest // 60, rest % 60, nanos // 1000, tzinfo=tzinfo)


def _offset(seconds: int) -> _dt.timezone:
    return _dt.timezone(_dt.timedelta(seconds=seconds))


def _zone(name: Optional[str], offset: int) -> _dt.tzinfo:
    if name is None:
        return _offset(offset)
    try:
        from zoneinfo import ZoneInfo
        return ZoneInfo(name)
    except Exception:  # no tz database for that name here: keep the offset
        return _offset(offset)


def decode_temporal(code: int, data: bytes) -> Any:
    """The Python value of extension ``code`` (16-21) with payload ``data``:
    ``datetime.date``, ``datetime.time`` (with tzinfo for a time),
    ``datetime.datetime`` (with tzinfo, a ``ZoneInfo`` for a named zone) or
    :class:`Duration`.  Python keeps microseconds, so finer digits of times
    are dropped (a Duration keeps them); a value outside Python's years 1 to
    9999 stays the ``msgpack.ExtType``."""
    fields = msgpack.unpackb(data)
    try:
        if code == EXT_DATE:
            return _dt.date.fromordinal(fields[0] + _EPOCH_ORDINAL)
        if code == EXT_LOCAL_TIME:
            return _time_of(fields[0], None)
        if code == EXT_TIME:
            return _time_of(fields[0], _offset(fields[1]))
        if code == EXT_LOCAL_DATETIME:
            return _EPOCH + _dt.timedelta(seconds=fields[0], microseconds=fields[1] // 1000)
        if code == EXT_DATETIME:
            seconds, nanos, offset, zone = fields
            utc = _EPOCH.replace(tzinfo=_dt.timezone.utc) + _dt.timedelta(seconds=seconds, microseconds=nanos // 1000)
            return utc.astimezone(_zone(zone, offset))
        return Duration(*fields)
    except (ValueError, OverflowError):
        return msgpack.ExtType(code, data)


def encode_temporal(value: Any) -> Optional[msgpack.ExtType]:
    """The extension value of a ``datetime`` value or :class:`Duration` for
    a parameter, or None when ``value`` is none of them.  A ``datetime.time``
    or ``datetime.datetime`` with tzinfo is a time or date-time (a named
    zone travels by its ``key``, as ``ZoneInfo`` has it), without one a local
    time or local date-time."""
    if isinstance(value, Duration):
        return _ext(EXT_DURATION, [value.months, value.days, value.seconds, value.nanoseconds])
    if isinstance(value, _dt.datetime):
        micros = value.microsecond * 1000
        if value.tzinfo is None or value.utcoffset() is None:
            local = value - _EPOCH
            return _ext(EXT_LOCAL_DATETIME, [local.days * 86400 + local.seconds, micros])
        offset = int(value.utcoffset().total_seconds())
        instant = value.astimezone(_dt.timezone.utc).replace(tzinfo=None) - _EPOCH
        return _ext(EXT_DATETIME, [instant.days * 86400 + instant.seconds, micros, offset,
                                   getattr(value.tzinfo, "key", None)])
    if isinstance(value, _dt.date):
        return _ext(EXT_DATE, [value.toordinal() - _EPOCH_ORDINAL])
    if isinstance(value, _dt.time):
        nano_of_day = ((value.hour * 60 + value.minute) * 60 + value.second) * _NANOS + value.microsecond * 1000
        offset = value.utcoffset()
        if offset is None:
            return _ext(EXT_LOCAL_TIME, [nano_of_day])
        return _ext(EXT_TIME, [nano_of_day, int(offset.total_seconds())])
    return None


def _ext(code: int, fields: list) -> msgpack.ExtType:
    return msgpack.ExtType(code, msgpack.packb(fields))
