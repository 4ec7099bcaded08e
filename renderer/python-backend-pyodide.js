// In-process Python back-end (being written).
