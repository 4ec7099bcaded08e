// POSIX shell quoting (being written).
