// Shared base of the boxes (being written).
