// Device models live beside this file, one per peripheral or chip.
