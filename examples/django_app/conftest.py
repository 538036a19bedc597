import os

import django
import pytest

os.environ.setdefault("DJANGO_SETTINGS_MODULE", "settings")
django.setup()

import views  # noqa: E402  (after setup)


@pytest.fixture
def client():
    """A browser's session with the app: Django's test client keeps its cookie."""
    from django.test import Client

    views.USERS.clear()
    views.CREDENTIALS.clear()
    return Client()
