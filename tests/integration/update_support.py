"""What the update tests share: TAP-like check lines with their tally."""
results = []


def check(name, condition, detail=""):
    results.append(bool(condition))
    print(("ok - " if condition else "not ok - ") + name + ("" if condition else f" ({detail})"), flush=True)


def all_passed():
    return bool(results) and all(results)

