// Python figure lines (being written).
