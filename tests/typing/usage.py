"""Client code as an application writes it, checked by `mypy --strict` against the shipped stubs.

It also runs as a plain program. Each `assert_type` pins the type the stubs give, and each call
marked `# type: ignore[...]` must stay an error: under --strict an ignore comment that is no
longer needed is itself reported, so stubs that accept too much fail the check as well.
"""

from __future__ import annotations

from typing_extensions import assert_type

from quorim.errors import (
    AuthenticationError,
    ConfigurationError,
    ExecutionError,
    GPUUnavailableError,
    InsufficientCreditsError,
    InvalidAPIKeyError,
    JobFailedError,
    JobTimeoutError,
    NetworkError,
    NotAuthenticatedError,
    QuorimError,
    QuotaExceededError,
    RateLimitError,
    SerializationError,
)

# The hierarchy: each class is usable as its base, and no class is placed under a family it does
# not belong to.
auth_family: list[type[AuthenticationError]] = [NotAuthenticatedError, InvalidAPIKeyError]
execution_family: list[type[ExecutionError]] = [JobFailedError, JobTimeoutError]
client_errors: list[type[QuorimError]] = [
    AuthenticationError, ExecutionError, SerializationError, NetworkError, RateLimitError,
    InsufficientCreditsError, QuotaExceededError, GPUUnavailableError, ConfigurationError,
]
root: type[Exception] = QuorimError


def in_execution_family(cls: type[ExecutionError]) -> None: ...
def in_authentication_family(cls: type[AuthenticationError]) -> None: ...


in_execution_family(RateLimitError)  # type: ignore[arg-type]
in_execution_family(InsufficientCreditsError)  # type: ignore[arg-type]
in_execution_family(GPUUnavailableError)  # type: ignore[arg-type]
in_execution_family(NetworkError)  # type: ignore[arg-type]
in_execution_family(AuthenticationError)  # type: ignore[arg-type]
in_authentication_family(ExecutionError)  # type: ignore[arg-type]
in_authentication_family(ConfigurationError)  # type: ignore[arg-type]

def describe(error: QuorimError) -> str:
    if isinstance(error, JobFailedError):
        assert_type(error.job_id, str)
        assert_type(error.logs, str)
        return f"job {error.job_id} failed, {len(error.logs)} characters of logs"
    if isinstance(error, JobTimeoutError):
        assert_type(error.timeout_seconds, int)
        return f"job {error.job_id} ran past {error.timeout_seconds + 0} s"
    if isinstance(error, RateLimitError):
        assert_type(error.retry_after, int | None)
        return "retry later" if error.retry_after is None else f"retry in {error.retry_after} s"
    if isinstance(error, InsufficientCreditsError):
        assert_type(error.required, float)
        assert_type(error.available, float)
        return f"short by {error.required - error.available:.2f}"
    if isinstance(error, GPUUnavailableError):
        assert_type(error.gpu_type, str)
        assert_type(error.available_types, list[str])
        return f"{error.gpu_type} missing; try {', '.join(error.available_types) or 'later'}"
    return str(error)


def raise_and_catch() -> list[str]:
    errors: list[QuorimError] = [
        JobFailedError("job-1", "out of memory"),
        JobFailedError("job-2", "segfault", logs="core dumped"),
        JobFailedError(job_id="job-3", message="killed", logs=""),
        JobTimeoutError("job-4", 300),
        JobTimeoutError(job_id="job-5", timeout_seconds=0),
        RateLimitError(),
        RateLimitError(None),
        RateLimitError(retry_after=5),
        InsufficientCreditsError(12.5, 3),
        InsufficientCreditsError(required=1, available=0.5),
        GPUUnavailableError("H100"),
        GPUUnavailableError("H100", None),
        GPUUnavailableError("H100", ["A100", "L4"]),
        NotAuthenticatedError("no API key configured"),
        InvalidAPIKeyError(),
        NetworkError("connection reset", 104),
    ]
    seen: list[str] = []
    for error in errors:
        try:
            raise error
        except AuthenticationError as caught:
            assert_type(caught, AuthenticationError)
            seen.append(f"authentication: {caught}")
        except ExecutionError as caught:
            seen.append(f"execution: {describe(caught)}")
        except QuorimError as caught:
            seen.append(describe(caught))
    return seen


def rejected_calls() -> None:
    """Calls the stubs refuse; never run."""
    JobFailedError("job-1")  # type: ignore[call-arg]
    JobFailedError("job-1", "failed", 3)  # type: ignore[arg-type]
    JobFailedError("job-1", "failed", log="x")  # type: ignore[call-arg]
    JobTimeoutError("job-1", "300")  # type: ignore[arg-type]
    JobTimeoutError("job-1")  # type: ignore[call-arg]
    RateLimitError("60")  # type: ignore[arg-type]
    InsufficientCreditsError("12.5", 3.0)  # type: ignore[arg-type]
    GPUUnavailableError("H100", ("A100",))  # type: ignore[arg-type]
    GPUUnavailableError("H100", [1, 2])  # type: ignore[list-item]
    GPUUnavailableError(None)  # type: ignore[arg-type]
    JobFailedError("job-1", "failed").message  # type: ignore[attr-defined]


if __name__ == "__main__":
    for line in raise_and_catch():
        print(line)
