"""The desktop entry and the AppStream metainfo pass their validators."""
from conftest import env_path, run


def test_desktop_entry_is_valid_without_warnings():
    res = run(["desktop-file-validate", env_path("FERNLAKE_DESKTOP_FILE")])
    # Errors fail it; warnings and hints only print.
    assert res.returncode == 0 and res.stdout == "", res.stdout + res.stderr


def test_metainfo_is_valid():
    # Fails on warnings and errors; infos (no content rating) are allowed.
    res = run(["appstreamcli", "validate", "--no-net", "--pedantic",
               env_path("FERNLAKE_METAINFO_FILE")])
    assert res.returncode == 0, res.stdout + res.stderr
