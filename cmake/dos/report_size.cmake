# Prints the size of the DOS executable after it is written (cmake -DFILE=... -P).
file(SIZE ${FILE} LINEGATE_DOS_SIZE)
message(STATUS "${FILE}: ${LINEGATE_DOS_SIZE} bytes")
