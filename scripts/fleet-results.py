#!/usr/bin/env python3
"""Prints each board's result from a fleet run's journal.jsonl, one "BOARD STATUS" line per
board in name order (the last fleet_result of a board counts)."""
import json
import sys

results = {}
with open(sys.argv[1], encoding="utf-8") as journal:
    for line in journal:
        event = json.loads(line)
        if event.get("event") == "fleet_result":
            results[event["board"]] = event["status"]
for board, status in sorted(results.items()):
    print(board, status)
