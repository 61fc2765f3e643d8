"""``python -m quorim``: the error classes at a glance."""

from __future__ import annotations

from quorim import errors


def _class_tree() -> list[str]:
    classes = [value for value in vars(errors).values() if isinstance(value, type)]
    lines: list[str] = []

    def walk(cls: type, depth: int) -> None:
        lines.append("  " * depth + cls.__name__)
        for child in classes:
            if child.__base__ is cls:
                walk(child, depth + 1)

    walk(errors.QuorimError, 0)
    return lines


def _examples() -> list[BaseException]:
    return [
        errors.JobFailedError("job-42", "CUDA out of memory", logs="step 3 of 7"),
        errors.JobTimeoutError("job-43", 300),
        errors.RateLimitError(),
        errors.RateLimitError(None),
        errors.InsufficientCreditsError(12.5, 3.25),
        errors.GPUUnavailableError("H100", ["A100", "L4"]),
        errors.GPUUnavailableError("B200"),
        errors.NotAuthenticatedError("no API key configured"),
    ]


def main() -> None:
    """Prints the class tree, then raises and catches an example of each kind of message."""
    print("Exception classes of quorim.errors:")
    for line in _class_tree():
        print("  " + line)
    print()
    print("Raised and caught through QuorimError:")
    for error in _examples():
        try:
            raise error
        except errors.QuorimError as caught:
            print(f"  {type(caught).__name__}: {caught}")


if __name__ == "__main__":
    main()
