// Trigger words become items (being written).
