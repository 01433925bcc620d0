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
