import pytest
from fastapi.testclient import TestClient

from app import create_app


@pytest.fixture
def client():
    """A browser's session with the app: the test client (httpx) keeps its cookie."""
    with TestClient(create_app()) as client:
        yield client
