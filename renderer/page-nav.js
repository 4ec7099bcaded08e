// Page navigation and saved views (being written).
