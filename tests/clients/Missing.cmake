# Fails the Python driver's test when no Python 3 with pytest was found.
message(FATAL_ERROR "no python3 with ${WHAT} found: run scripts/install-deps.sh or set VARNEX_PYTHON")
