"""The figures of a repeatability test: how the same grip ended over N runs, and the part
window its spread suggests."""

from __future__ import annotations

import collections
import math
import statistics
from typing import Any, Dict, List

PRESSING = ("holding", "wrong_part")  # grips that ended on a part
MIN_MARGIN = 5  # raw steps the suggested window leaves beyond the spread at least


def spread(values: List[float]) -> Dict[str, float]:
    return {"mean": round(statistics.fmean(values), 2), "min": min(values), "max": max(values),
            "stdev": round(statistics.pstdev(values), 2)}


def summary(recipe: str, asked: int, grips: List[Dict[str, Any]], made: str) -> Dict[str, Any]:
    """Rest position, time to verdict, peak load and current over the grips that ended on
    a part; the suggested window: the spread of the rest positions widened by three
    standard deviations, at least MIN_MARGIN steps on either side."""
    result: Dict[str, Any] = {
        "recipe": recipe, "asked": asked, "count": len(grips), "made": made,
        "outcomes": dict(collections.Counter(g["outcome"] for g in grips)), "grips": grips,
    }
    pressed = [g for g in grips if g["outcome"] in PRESSING]
    if not pressed:
        result["suggested_part"] = None
        return result
    rest = [g["position"] for g in pressed]
    result["rest"] = spread(rest)
    result["time"] = spread([g["elapsed"] for g in pressed])
    result["peak_load"] = spread([g["peak_load"] for g in pressed])
    result["peak_current"] = spread([g["peak_current"] for g in pressed])
    margin = max(MIN_MARGIN, math.ceil(3 * statistics.pstdev(rest)))
    result["suggested_part"] = [max(0, min(rest) - margin), min(4095, max(rest) + margin)]
    return result
