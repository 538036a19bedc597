from django.urls import path

import views

urlpatterns = [
    path("register/options", views.register_options),
    path("register/verify", views.register_verify),
    path("login/options", views.login_options),
    path("login/verify", views.login_verify),
]
