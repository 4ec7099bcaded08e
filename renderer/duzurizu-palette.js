// The palette of boxes (being written).
