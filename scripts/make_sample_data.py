"""Writes the two sample data sets shipped in quivera/data/.

Both are made up here from a fixed seed, so running the script again gives
the same files:

- passengers.csv: a passenger list of a sailing with survival, class, sex,
  age, fare and port of embarkation (ages partly missing);
- monthly_sales.csv: monthly units and revenue per product and region over
  five years.
"""

import csv
import math
import pathlib
import random

SEED = 20240611
DATA = pathlib.Path(__file__).resolve().parent.parent / "quivera" / "data"

FIRST_NAMES = {
    "male": ["James", "John", "William", "George", "Thomas", "Arthur", "Henry", "Frederick", "Albert", "Charles",
             "Edward", "Walter", "Harry", "Joseph", "Ernest", "Alfred", "Karl", "Johan", "Patrick", "Michael"],
    "female": ["Mary", "Anna", "Elizabeth", "Margaret", "Alice", "Emily", "Florence", "Edith", "Ellen", "Ada",
               "Helga", "Bridget", "Kate", "Rose", "Ida", "Clara", "Agnes", "Martha", "Jane", "Lillian"],
}
LAST_NAMES = ["Smith", "Brown", "Taylor", "Wilson", "Johnson", "Andersson", "Murphy", "O'Brien", "Kelly",
              "Nilsson", "Carter", "Harris", "Walker", "Wright", "Hughes", "Lindqvist", "Collins", "Ward",
              "Baker", "Fischer", "Moreau", "Rossi", "Novak", "Evans", "Palmer", "Doyle", "Berg", "Hansen"]
TITLES = {"male": "Mr.", "female": "Mrs."}
PORTS = [("S", 0.72), ("C", 0.19), ("Q", 0.09)]
FARE_BY_CLASS = {1: (30.0, 260.0), 2: (10.0, 40.0), 3: (6.5, 25.0)}
SURVIVAL = {(1, "female"): 0.95, (2, "female"): 0.9, (3, "female"): 0.5,
            (1, "male"): 0.37, (2, "male"): 0.16, (3, "male"): 0.14}


def weighted(rng, choices):
    pick = rng.random()
    for value, weight in choices:
        pick -= weight
        if pick < 0:
            return value
    return choices[-1][0]


def passengers(rng, count=891):
    rows = []
    for passenger_id in range(1, count + 1):
        travel_class = weighted(rng, [(1, 0.24), (2, 0.21), (3, 0.55)])
        sex = "male" if rng.random() < 0.65 else "female"
        age = max(0.42, round(rng.gauss(30 if travel_class > 1 else 38, 14), 0))
        child = age < 14
        title = "Master." if child and sex == "male" else "Miss." if child or (sex == "female" and rng.random() < 0.4) else TITLES[sex]
        name = f"{rng.choice(LAST_NAMES)}, {title} {rng.choice(FIRST_NAMES[sex])}"
        low, high = FARE_BY_CLASS[travel_class]
        fare = round(low + (high - low) * rng.random() ** 2, 4)
        chance = SURVIVAL[(travel_class, sex)] + (0.25 if child else 0.0)
        rows.append({
            "PassengerId": passenger_id,
            "Survived": int(rng.random() < min(chance, 0.97)),
            "Pclass": travel_class,
            "Name": name,
            "Sex": sex,
            "Age": "" if rng.random() < 0.2 else f"{age:g}",
            "SibSp": weighted(rng, [(0, 0.68), (1, 0.23), (2, 0.05), (3, 0.04)]),
            "Parch": weighted(rng, [(0, 0.76), (1, 0.13), (2, 0.09), (3, 0.02)]),
            "Fare": f"{fare:.4f}",
            "Embarked": "" if rng.random() < 0.003 else weighted(rng, PORTS),
        })
    return rows


PRODUCTS = {"Coffee": 12.5, "Tea": 8.0, "Cocoa": 9.5, "Juice": 4.2, "Water": 1.1}
REGIONS = ["North", "South", "East", "West"]


def monthly_sales(rng, first_year=2019, years=5):
    rows = []
    for year in range(first_year, first_year + years):
        for month in range(1, 13):
            season = math.sin((month - 3) / 12 * 2 * math.pi)
            for product, price in PRODUCTS.items():
                for region in REGIONS:
                    trend = 1 + 0.06 * (year - first_year)
                    warm_drink = product in ("Coffee", "Tea", "Cocoa")
                    base = 400 * trend * (1 - 0.3 * season if warm_drink else 1 + 0.4 * season)
                    units = max(0, int(rng.gauss(base, base * 0.12)))
                    rows.append({
                        "Date": f"{year}-{month:02d}-01",
                        "Product": product,
                        "Region": region,
                        "Units": units,
                        "Revenue": f"{units * price:.2f}",
                    })
    return rows


def write(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as file:
        writer = csv.DictWriter(file, fieldnames=list(rows[0]), lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)


def main():
    rng = random.Random(SEED)
    DATA.mkdir(exist_ok=True)
    write(DATA / "passengers.csv", passengers(rng))
    write(DATA / "monthly_sales.csv", monthly_sales(rng))


if __name__ == "__main__":
    main()
