"""The exception hierarchy of quorim.errors in plain Python, the baseline of the benchmarks.

Same classes, bases, attributes and messages; the argument checks and conversions are written the
way a Python developer writes them inline (exact-type tests with `type(x) is`, `int()`, `float()`).
"""


class QuorimError(Exception):
    pass


class AuthenticationError(QuorimError):
    pass


class NotAuthenticatedError(AuthenticationError):
    pass


class InvalidAPIKeyError(AuthenticationError):
    pass


class ExecutionError(QuorimError):
    pass


def _wrong_type(name, expected, value):
    return TypeError(f"Argument '{name}' has incorrect type "
                     f"(expected {expected}, got {type(value).__name__})")


class JobFailedError(ExecutionError):
    def __init__(self, job_id: str, message: str, logs: str = ""):
        if type(job_id) is not str:
            raise _wrong_type("job_id", "str", job_id)
        if type(message) is not str:
            raise _wrong_type("message", "str", message)
        if type(logs) is not str:
            raise _wrong_type("logs", "str", logs)
        self.job_id = job_id
        self.logs = logs
        super().__init__(f"Job {job_id} failed: {message}")


class JobTimeoutError(ExecutionError):
    def __init__(self, job_id: str, timeout_seconds: int):
        if type(timeout_seconds) is not int:
            timeout_seconds = int(timeout_seconds)
        if type(job_id) is not str:
            raise _wrong_type("job_id", "str", job_id)
        self.job_id = job_id
        self.timeout_seconds = timeout_seconds
        super().__init__(f"Job {job_id} timed out after {timeout_seconds} seconds")


class SerializationError(QuorimError):
    pass


class NetworkError(QuorimError):
    pass


class RateLimitError(QuorimError):
    def __init__(self, retry_after: "int | None" = 60):
        if retry_after is not None and type(retry_after) is not int:
            retry_after = int(retry_after)
        self.retry_after = retry_after
        if retry_after:
            super().__init__(f"Rate limit exceeded. Retry after {retry_after} seconds.")
        else:
            super().__init__("Rate limit exceeded.")


class InsufficientCreditsError(QuorimError):
    def __init__(self, required: float, available: float):
        required = float(required)
        available = float(available)
        self.required = required
        self.available = available
        super().__init__(f"Insufficient credits: need ${required:.2f}, have ${available:.2f}. "
                         "Add credits at https://quorim.dev/billing")


class QuotaExceededError(QuorimError):
    pass


class GPUUnavailableError(QuorimError):
    def __init__(self, gpu_type: str, available_types: list = None):
        if type(gpu_type) is not str:
            raise _wrong_type("gpu_type", "str", gpu_type)
        if available_types is not None and type(available_types) is not list:
            raise _wrong_type("available_types", "list", available_types)
        self.gpu_type = gpu_type
        self.available_types = available_types or []
        msg = f"GPU type '{gpu_type}' is not available"
        if self.available_types:
            msg += f". Available: {', '.join(self.available_types)}"
        super().__init__(msg)


class ConfigurationError(QuorimError):
    pass
