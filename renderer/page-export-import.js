// Page bundles (being written).
