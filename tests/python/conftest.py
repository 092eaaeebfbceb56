# The demo's tests run on the virtual board through the tdr71x plugin:
#   PYTHONPATH=build/host/python python3 -m pytest tests/python
pytest_plugins = ["tdr71x.pytest_plugin", "pytester"]
