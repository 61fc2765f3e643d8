"""The errors the quorim client raises.

Every error derives from :class:`QuorimError`, so ``except QuorimError`` catches them all, and the
families can be caught as a whole: :class:`AuthenticationError` for both authentication errors,
:class:`ExecutionError` for the job errors. Five classes take structured arguments, keep them as
attributes and compose their message from them: :class:`JobFailedError`,
:class:`JobTimeoutError`, :class:`RateLimitError`, :class:`InsufficientCreditsError` and
:class:`GPUUnavailableError`. The others take any arguments, like :class:`Exception`.

Every error can be pickled and copied, so that one raised in a worker process reaches its
parent whole.
"""

# Doctest's table of extra tests: always empty.
__test__: dict[str, object]

class QuorimError(Exception):
    """Base of every error the quorim client raises.

    Catch it to handle any failure of the client in one place; the subclass says what went
    wrong. It derives from :class:`Exception` and behaves like it.
    """

class AuthenticationError(QuorimError):
    """The service did not accept who the client says it is.

    Base of :class:`NotAuthenticatedError` and :class:`InvalidAPIKeyError`: catch it to handle
    both. Retrying the same request with the same credentials does not help.
    """

class NotAuthenticatedError(AuthenticationError):
    """Raised when a request needs credentials and the client has none, such as no API key.

    Configure an API key for the client, then send the request again.
    """

class InvalidAPIKeyError(AuthenticationError):
    """Raised when the service refuses the API key the client sent.

    The key is wrong, or no longer valid: check the key that is configured, or replace it with a
    valid one, then send the request again.
    """

class ExecutionError(QuorimError):
    """A job was accepted but did not complete.

    Base of :class:`JobFailedError` and :class:`JobTimeoutError`: catch it to handle both.
    """

class JobFailedError(ExecutionError):
    """Raised when a job ends with a failure on the service.

    The message is ``Job {job_id} failed: {message}``. Read :attr:`logs` to find the cause,
    correct the job and submit it again.
    """

    job_id: str
    """The identifier of the job that failed, as the client passed it."""
    logs: str
    """The job's log output, or ``""`` when there is none."""
    def __init__(self, job_id: str, message: str, logs: str = "") -> None: ...

class JobTimeoutError(ExecutionError):
    """Raised when a job runs past its time limit and the service stops it.

    The message is ``Job {job_id} timed out after {timeout_seconds} seconds``. Submit the job
    again with a longer limit, or split it into shorter jobs.
    """

    job_id: str
    """The identifier of the job that was stopped, as the client passed it."""
    timeout_seconds: int
    """The time limit the job ran into, in whole seconds (a number given is truncated to an
    ``int``)."""
    def __init__(self, job_id: str, timeout_seconds: int) -> None: ...

class SerializationError(QuorimError):
    """Raised when a value cannot be converted to or from the form the service exchanges.

    Check that what is sent to a job, and what it returns, is of a type the client can
    serialize; sending the same value again fails the same way.
    """

class NetworkError(QuorimError):
    """Raised when the client cannot reach the service or a connection breaks.

    The cause is often temporary: retry after a short wait, and check the network connection and
    proxy settings if it persists.
    """

class RateLimitError(QuorimError):
    """Raised when the client sent more requests than the service accepts in a period.

    The message is ``Rate limit exceeded. Retry after {retry_after} seconds.``, or
    ``Rate limit exceeded.`` when no delay is known (:attr:`retry_after` is ``None`` or 0).
    Wait :attr:`retry_after` seconds before the next request.
    """

    retry_after: int | None
    """The seconds to wait before the next request (a number given is truncated to an ``int``),
    or ``None`` when the service named no delay. The default is 60."""
    def __init__(self, retry_after: int | None = 60) -> None: ...

class InsufficientCreditsError(QuorimError):
    """Raised when the prepaid credits do not cover what a request would cost.

    The message is ``Insufficient credits: need ${required:.2f}, have ${available:.2f}.`` followed
    by the address of the billing page. Add credits there, or ask for less, then send the
    request again.
    """

    required: float
    """The credits the request needs, in dollars."""
    available: float
    """The credits the account has left, in dollars."""
    def __init__(self, required: float, available: float) -> None: ...

class QuotaExceededError(QuorimError):
    """Raised when the account has used up a quota the service sets on it.

    Wait until usage falls below the quota, or have the quota raised; sending the same request
    at once fails the same way.
    """

class GPUUnavailableError(QuorimError):
    """Raised when the service has no GPU of the type a job asked for.

    The message is ``GPU type '{gpu_type}' is not available``, followed by
    ``. Available: {types}`` when the available types are known. Ask for one of
    :attr:`available_types` instead, or try again later.
    """

    gpu_type: str
    """The GPU type that was asked for."""
    available_types: list[str]
    """The GPU types the service has, as the client passed them: the caller's own list when it
    is not empty, otherwise a new empty list, meaning that they are not known."""
    def __init__(self, gpu_type: str, available_types: list[str] | None = None) -> None: ...

class ConfigurationError(QuorimError):
    """Raised when a setting of the client is missing or invalid.

    Correct the client's configuration; retrying without changing it fails the same way.
    """
