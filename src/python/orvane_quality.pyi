"""Quality verdicts on heart- and respiratory-rate estimates.

A rate from a periodogram always has a highest bin, whatever the waveform
looks like; these verdicts say whether the window the rate came from supports
it. ``assess_rate`` rates one estimate against its window;
``QualityMonitor`` follows the batches a ``Session`` gets and rates the rates
of each result, so a host keeps no copy of the history.

Example::

    monitor = QualityMonitor(config)          # the Session's SessionConfig
    result = session.process(batch, "Incremental")
    hr = result.vitals.get("heart_rate")
    report = monitor.process(batch, heart_rate=hr.value if hr else None)
    if report.heart_rate and report.heart_rate.verdict != "good": ...
"""

from typing import Literal, SupportsFloat, final

import numpy as np
import numpy.typing as npt
from orvane_core import SessionConfig, SessionInput

__all__ = ["QualityMonitor", "RateAssessment", "MonitorReport", "assess_rate"]

_Verdict = Literal["good", "uncertain", "bad"]
_Reason = Literal["none", "harmonic", "drift", "noise", "flat", "clipped", "short", "motion"]

@final
class RateAssessment:
    """The verdict on one rate estimate and the figures behind it.

    Shares are 0 to 1, rates per minute, periodicities -1 to 1; a figure that
    could not be computed is NaN. Read-only.
    """

    @property
    def verdict(self) -> _Verdict:
        """``"good"``, ``"uncertain"`` or ``"bad"``."""
    @property
    def reason(self) -> _Reason:
        """Why the estimate is not good (``"none"`` when it is)."""
    @property
    def suggested_rate(self) -> float | None:
        """The rate the evidence points to instead, when it points to one."""
    @property
    def concentration(self) -> float:
        """Share of the band's power within a few per minute of the peak."""
    @property
    def spectral_rate(self) -> float:
        """Rate of the band's highest spectral peak."""
    @property
    def periodicity(self) -> float:
        """Normalised autocorrelation at the estimated period."""
    @property
    def periodicity_double(self) -> float:
        """Normalised autocorrelation at twice the estimated period."""
    @property
    def periodicity_triple(self) -> float:
        """Normalised autocorrelation at three times the estimated period."""
    @property
    def counted_rate(self) -> float:
        """Rate from counting beats or breaths."""
    @property
    def half_ratio(self) -> float:
        """Power near half the estimated frequency against the peak."""
    @property
    def third_ratio(self) -> float:
        """Power near a third of the estimated frequency against the peak."""
    @property
    def double_ratio(self) -> float:
        """Power near twice the estimated frequency against the peak."""
    @property
    def flat_share(self) -> float:
        """Share of the window that is flat or missing."""
    @property
    def clipped_share(self) -> float:
        """Share of samples at the window's extremes."""
    @property
    def motion_share(self) -> float:
        """Share of the window inside bursts of large amplitude."""
    @property
    def seconds(self) -> float:
        """Length of the window in seconds."""

@final
class MonitorReport:
    """The verdicts of ``QualityMonitor.process`` on one batch. Read-only."""

    @property
    def heart_rate(self) -> RateAssessment | None:
        """The verdict on the heart rate, when one was given."""
    @property
    def respiratory_rate(self) -> RateAssessment | None:
        """The verdict on the respiratory rate, when one was given."""
    @property
    def message(self) -> str | None:
        """Why the batch was not stored (the session's text for it), if it was not."""

@final
class QualityMonitor:
    """Keeps the newest windows a ``Session`` with the same config keeps.

    Repeated frames are merged, missing samples held and invalid batches
    ignored, as the session does.

    Every call rates its own values. The window they are rated against is
    read afresh every 10 stored frames (the two rates 5 frames apart) and
    rated against from the third call after its read, so that no call does
    all the work: called once per frame, the window is at most 12 frames old.
    When the window held is older than 13 frames (calls were skipped), the
    current window is read at once.
    """

    def __new__(cls, config: SessionConfig) -> QualityMonitor: ...
    def process(
        self,
        input: SessionInput,
        heart_rate: SupportsFloat | None = None,
        respiratory_rate: SupportsFloat | None = None,
    ) -> MonitorReport:
        """Add a batch, as given to ``Session.process``, and rate the rates the
        session returned for it (each only when given)."""
    def reset(self) -> None:
        """Clear the kept history, as ``Session.reset`` does."""

def assess_rate(
    window: npt.NDArray[np.float32],
    fs: SupportsFloat,
    vital_id: Literal["heart_rate", "respiratory_rate"],
    estimate: SupportsFloat,
) -> RateAssessment:
    """Rate one estimate (per minute) against the window it came from.

    Args:
        window: the one-dimensional float32 waveform, NaN for missing samples.
        fs: its sampling rate in Hz.
        vital_id: ``"heart_rate"`` or ``"respiratory_rate"`` (ValueError otherwise).
        estimate: the estimated rate per minute.
    """
