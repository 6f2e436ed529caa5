// The service object and its processing cycle (to come).
