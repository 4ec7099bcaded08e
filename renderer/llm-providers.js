// Model provider requests and replies (being written).
