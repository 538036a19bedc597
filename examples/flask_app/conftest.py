import pytest

from app import create_app


@pytest.fixture
def client():
    """A browser's session with the app: the test client keeps its cookie."""
    return create_app().test_client()
