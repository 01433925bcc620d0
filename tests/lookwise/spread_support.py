"""Exact figures of a column's values, to check the profile's against."""
from decimal import Context
from fractions import Fraction


def exact_figures(values):
    """(mean, variance, deviation) of numbers as exact fractions, the
    deviation rounded once to a double: each value is a whole multiple of a
    common power of two."""
    ratios = [value.as_integer_ratio() for value in values]
    scale = max(denominator for _, denominator in ratios)
    scaled = [numerator * (scale // denominator) for numerator, denominator in ratios]
    n, total = len(scaled), sum(scaled)
    squares = sum(x * x for x in scaled)
    mean = Fraction(total, n * scale)
    variance = Fraction(n * squares - total * total, n * (n - 1) * scale * scale)
    context = Context(prec=40)
    deviation = context.sqrt(context.divide(variance.numerator, variance.denominator))
    return mean, variance, float(deviation)


def exact_quartiles(values):
    """The quartiles as numpy's linear interpolation gives them, in exact
    arithmetic: a quarter of the way, a half or three quarters between two
    neighbouring values."""
    ordered = sorted(values)
    quartiles = []
    for i in (1, 2, 3):
        lower, quarters = divmod(i * (len(ordered) - 1), 4)
        low = Fraction(ordered[lower])
        quartiles.append(low + (Fraction(ordered[lower + 1]) - low) * Fraction(quarters, 4) if quarters else low)
    return quartiles
