// Trigger-word detection (being written).
