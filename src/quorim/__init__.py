"""Client library for the quorim service, which runs jobs on GPUs billed against prepaid credits.

The exception hierarchy lives in the compiled module :mod:`quorim.errors`.
"""

__version__ = "0.1.0"
