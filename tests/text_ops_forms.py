"""Fill the string manipulations dialog's forms as the user does: each
helper returns a function that fills a TextOpsStep."""


def split(separator, regex=False, limit=""):
    return lambda step: step.test_set_split_string_input(separator, regex, limit)


def replace(find, replacement, regex=False):
    return lambda step: step.test_set_find_replace_input(find, replacement, regex)


def pick(label, **inputs):
    """The manipulation `label` chosen, then its inputs typed by name."""

    def configure(step):
        step.manipulation_dropdown.value = label
        for name, value in inputs.items():
            getattr(step.manipulator, name).value = value

    return configure
