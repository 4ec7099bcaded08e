// Board back-end (being written).
